#pragma once

#include <QString>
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
