/*
 * Makes the byte form of the caller's audio from float samples or as plain silence. fromSamples
 * bounds the length, converts or resamples into 16-bit integers, then writes those out as
 * little-endian whatever the machine's own order.
 */
#include "CallerPcm.h"

#include <soxr.h>

#include <QtEndian>

#include <cmath>
#include <vector>

namespace Kelvra::Scenario::CallerPcm {

using namespace Qt::StringLiterals;

Result<QByteArray, QString> fromSamples(std::span<const float> samples, int rate)
{
    if (rate <= 0)
        return u"a sample rate of %1 Hz"_s.arg(rate);
    const double ratio = double(sampleRate) / rate;
    // Rounded up so the last partial sample has room: 22050 samples at 22050 Hz need 48000. The
    // limit is tested before the buffer is allocated.
    const auto outputLength = std::size_t(std::ceil(double(samples.size()) * ratio));
    if (qint64(outputLength) * bytesPerSample > maxBytes)
        return u"longer than %1 minutes"_s.arg(maxSeconds / 60);

    std::vector<qint16> output(outputLength);
    std::size_t written = 0;
    if (rate == sampleRate) {
        // Without the clamp a sample above 1.0 would not fit 16 bits and would turn into a loud
        // click.
        for (std::size_t i = 0; i < samples.size(); ++i)
            output[i] = qint16(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        written = samples.size();
    } else {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        soxr_io_spec_t ioWithoutDither = io;
        ioWithoutDither.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        const soxr_error_t error =
            soxr_oneshot(rate, sampleRate, 1, samples.data(), samples.size(), nullptr, output.data(), output.size(),
                         &written, &ioWithoutDither, &quality, &runtime);
        if (error)
            return u"resampling failed: %1"_s.arg(QString::fromUtf8(error));
    }
    // Sized by `written`, as soxr may deliver fewer samples than the buffer holds.
    QByteArray pcm(qsizetype(written) * bytesPerSample, Qt::Uninitialized);
    for (std::size_t i = 0; i < written; ++i)
        qToLittleEndian(output[i], pcm.data() + i * bytesPerSample);
    return pcm;
}

QByteArray silence(int durationMs)
{
    // 48 samples a millisecond: 250 ms is 48 * 250 * 2 = 24000 bytes.
    return QByteArray(qsizetype(sampleRate) / 1000 * durationMs * bytesPerSample, '\0');
}

} // namespace Kelvra::Scenario::CallerPcm
