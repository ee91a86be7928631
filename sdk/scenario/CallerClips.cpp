/*
 * Cuts the caller's words out of a recorded call and stores them as WAV files. readPcmWav turns a
 * file's bytes into samples with their rate and channel count, callerClip copies one channel of a
 * time range behind a new header, and clipFileName and writeClip pick a name and put the bytes on
 * disk. The functions share no state, and reading and writing report failure as text in a Result.
 */
#include "CallerClips.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace Kelvra::Scenario {

namespace {

quint32 u32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

quint16 u16(const char *at)
{
    return qFromLittleEndian<quint16>(at);
}

void putU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putU16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

QByteArray monoWav(const QByteArray &samples, int sampleRate)
{
    QByteArray out;
    out.reserve(44 + samples.size());
    out += "RIFF";
    // RIFF's size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the
    // samples.
    putU32(out, quint32(36 + samples.size()));
    out += "WAVEfmt ";
    putU32(out, 16);
    putU16(out, 1); // PCM
    putU16(out, 1); // mono
    putU32(out, quint32(sampleRate));
    // Bytes per second: one mono frame is 2 bytes, so 48000 Hz gives 96000.
    putU32(out, quint32(sampleRate * 2));
    putU16(out, 2);
    putU16(out, 16);
    out += "data";
    putU32(out, quint32(samples.size()));
    out += samples;
    return out;
}

} // namespace

Result<PcmRecording, QString> readPcmWav(const QByteArray &wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return QStringLiteral("The recording is not a WAV file");
    PcmRecording recording;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        // Kept in 64 bits, so the largest size the field can hold still compares correctly with
        // the bytes left.
        const qint64 size = u32(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        if (size > wav.size() - body) {
            // A recorder cut short leaves the data's size too large: the
            // samples that are there are the recording.
            if (id != "data")
                return QStringLiteral("The recording's WAV chunk \"%1\" is cut short")
                    .arg(QString::fromLatin1(id.toHex()));
        }
        const qsizetype kept = qsizetype(std::min<qint64>(size, wav.size() - body));
        if (id == "fmt ") {
            if (kept < 16)
                return QStringLiteral("The recording's WAV format is cut short");
            const quint16 format = u16(wav.constData() + body);
            recording.channels = u16(wav.constData() + body + 2);
            recording.sampleRate = int(u32(wav.constData() + body + 4));
            const quint16 bits = u16(wav.constData() + body + 14);
            // 0xfffe marks the extensible form, whose first 16 bytes are laid out like plain
            // PCM's.
            if ((format != 1 && format != 0xfffe) || bits != 16)
                return QStringLiteral("The recording is not 16-bit PCM, which is all its clips can be cut from");
            if (recording.channels < 1 || recording.sampleRate < 1 || recording.sampleRate > 384000)
                return QStringLiteral("The recording's WAV format is not usable");
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return QStringLiteral("The recording's WAV data comes before its format");
            recording.samples = wav.mid(body, kept);
            return recording;
        }
        // Chunks are padded to an even length: after a 5-byte body the next header starts 6 bytes
        // on.
        at = body + kept + (kept % 2);
    }
    return QStringLiteral("The recording's WAV file has no samples");
}

QByteArray callerClip(const PcmRecording &recording, double startS, double endS)
{
    const qint64 frames = recording.frames();
    const auto frameAt = [&](double seconds) {
        const double frame = std::round(seconds * recording.sampleRate);
        // A time that is not finite becomes frame 0, as it has no integer value; others are
        // clamped to the recording.
        return std::isfinite(frame) ? std::clamp<qint64>(qint64(frame), 0, frames) : 0;
    };
    const qint64 first = frameAt(startS - clipLeadS);
    // Never before `first`, so an end earlier than the start gives a clip without samples, not a
    // negative length.
    const qint64 last = std::max(first, frameAt(endS + clipHoldS));
    QByteArray samples;
    samples.reserve((last - first) * 2);
    const qsizetype stride = 2 * qsizetype(recording.channels);
    // In stereo the stride is 4 bytes, so frame 10 starts at byte 40 and its left sample is bytes
    // 40 and 41.
    for (qint64 frame = first; frame < last; ++frame)
        samples.append(recording.samples.constData() + frame * stride + 2 * qsizetype(callerChannel), 2);
    return monoWav(samples, recording.sampleRate);
}

QString clipFileName(const QString &callId, int turn)
{
    QString safe;
    for (const QChar c : callId) {
        if (safe.size() == 64)
            break;
        // isLetterOrNumber accepts letters of other scripts too, hence the ASCII limit.
        if ((c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') || c == QLatin1Char('_'))
            safe += c;
    }
    if (safe.isEmpty())
        safe = QStringLiteral("call");
    return QStringLiteral("%1-turn-%2.wav").arg(safe).arg(turn, 2, 10, QLatin1Char('0'));
}

Result<WrittenClip, QString> writeClip(const QString &folder, const QString &name, const QByteArray &bytes)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot make the folder %1").arg(folder);
    const QDir dir(folder);
    const QString stem = name.chopped(4); // ".wav"
    for (int copy = 1; copy <= 99; ++copy) {
        const QString candidate = copy == 1 ? name : QStringLiteral("%1-%2.wav").arg(stem).arg(copy);
        QFile file(dir.filePath(candidate));
        // NewOnly: a file made meanwhile by someone else is never replaced.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.write(bytes) != bytes.size() || !file.flush()) {
                // The message is taken before remove(), which can replace the file's error. The
                // half-written file must go, or the next attempt would find its name taken.
                const QString problem = file.errorString();
                file.remove();
                return QStringLiteral("Cannot write %1: %2").arg(file.fileName(), problem);
            }
            return WrittenClip{candidate};
        }
        // Opening failed though the name is free, so the folder is at fault and another number
        // would not help.
        if (!file.exists())
            return QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString());
        // Comparing sizes first avoids reading a file that cannot match. Writing the same clip
        // again therefore answers the existing name and adds no copy.
        if (file.size() == bytes.size() && file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return WrittenClip{candidate};
    }
    return QStringLiteral("%1 and 98 other names for it are taken in %2").arg(name, folder);
}

} // namespace Kelvra::Scenario
