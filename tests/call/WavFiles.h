#pragma once

// Writing a test tone as WAV and measuring what a WAV recording holds.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace CallTest {

// 16-bit mono PCM at 48 kHz: a 440 Hz tone at half scale.
inline bool writeToneWav(const QString &path, double seconds)
{
    const int rate = 48000;
    const auto samples = static_cast<qint32>(seconds * rate);
    QByteArray data(qsizetype{samples} * 2, Qt::Uninitialized);
    for (qint32 i = 0; i < samples; ++i) {
        const auto value = static_cast<qint16>(16000 * std::sin(2 * M_PI * 440.0 * i / rate));
        qToLittleEndian<qint16>(value, data.data() + 2 * qsizetype{i});
    }
    QByteArray header;
    auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        header.append(b, 4);
    };
    auto put16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        header.append(b, 2);
    };
    header.append("RIFF");
    put32(36 + quint32(data.size()));
    header.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    header.append("data");
    put32(quint32(data.size()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size();
}

struct WavLevel {
    qint64 samples = 0; // 16-bit samples after the header
    qint64 loudSamples = 0; // samples with |value| > 1000
    qint64 quietAtEnd = 0; // samples after the last loud one
};

// Reads a 16-bit PCM WAV as written so far (the header may still say 0
// bytes while recording): everything after the "data" chunk header, from
// sample `fromSample` on.
inline WavLevel measureWav(const QString &path, qint64 fromSample = 0)
{
    WavLevel level;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return level;
    const auto bytes = file.readAll();
    const auto data = bytes.indexOf("data");
    if (data < 0)
        return level;
    const auto start = data + 8;
    const auto count = (bytes.size() - start) / 2;
    level.samples = count;
    for (qint64 i = fromSample; i < count; ++i) {
        const auto value = qFromLittleEndian<qint16>(bytes.constData() + start + 2 * i);
        if (std::abs(value) > 1000) {
            ++level.loudSamples;
            level.quietAtEnd = 0;
        } else {
            ++level.quietAtEnd;
        }
    }
    return level;
}

} // namespace CallTest
