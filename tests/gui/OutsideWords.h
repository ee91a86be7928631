#pragma once

// For tests of words that come from outside the application and are shown
// as written.

#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QTextDocument>

// The words Qt shows for `text` where it decides the format itself (a
// tooltip, a label left to Qt::AutoText): rich text when the text begins
// with a tag it knows.
inline QString shownWords(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument shown;
    shown.setHtml(text);
    return shown.toPlainText();
}

// A 300-pixel picture saved in `folder`, for words that name it as an
// image: a label that read it would grow to its size. Empty when it could
// not be saved.
inline QString savedBigPicture(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("big.png"));
    QImage big(300, 300, QImage::Format_RGB32);
    big.fill(Qt::red);
    return big.save(path) ? path : QString();
}
