#pragma once

// What a caller says in a live call test: sentences spoken by espeak-ng,
// each with silence before and after, joined into one WAV file by sox.

#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

struct SpokenLine {
    QString words;
    int silenceBeforeS = 0;
    int silenceAfterS = 0;
};

// Writes `lines` into the WAV file `out`, working in `folder`; false when a
// tool failed.
inline bool writeSpokenScript(const QString &folder, const QList<SpokenLine> &lines, const QString &out)
{
    QStringList parts;
    for (const SpokenLine &line : lines) {
        const QString spoken = QDir(folder).filePath(QStringLiteral("spoken%1.wav").arg(parts.size()));
        const QString padded = QDir(folder).filePath(QStringLiteral("part%1.wav").arg(parts.size()));
        if (QProcess::execute(QStringLiteral("espeak-ng"),
                              {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), spoken, line.words})
                != 0
            || QProcess::execute(QStringLiteral("sox"),
                                 {spoken, padded, QStringLiteral("pad"), QString::number(line.silenceBeforeS),
                                  QString::number(line.silenceAfterS)})
                != 0)
            return false;
        parts.append(padded);
    }
    return QProcess::execute(QStringLiteral("sox"), parts + QStringList{out}) == 0;
}
