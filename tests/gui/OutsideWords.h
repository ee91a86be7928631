#pragma once

// For tests of words that come from outside the application and are shown
// as written.

#include <QImage>
#include <QLabel>
#include <QString>
#include <QTemporaryDir>
#include <QTextDocument>

#include <memory>

// The document Qt draws for `text` in `format`. Qt::AutoText is read as a
// tooltip or a label left to it reads it: rich text when the text begins
// with a tag Qt knows.
inline std::unique_ptr<QTextDocument> drawnDocument(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    auto drawn = std::make_unique<QTextDocument>();
    if (format == Qt::AutoText)
        format = Qt::mightBeRichText(text) ? Qt::RichText : Qt::PlainText;
    if (format == Qt::MarkdownText)
        drawn->setMarkdown(text);
    else if (format == Qt::RichText)
        drawn->setHtml(text);
    else
        drawn->setPlainText(text);
    return drawn;
}

// The words Qt shows for `text` (a tooltip's, say).
inline QString shownWords(const QString &text)
{
    return drawnDocument(text)->toPlainText();
}

// The words `label` shows.
inline QString shownWords(const QLabel *label)
{
    return drawnDocument(label->text(), label->textFormat())->toPlainText();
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
