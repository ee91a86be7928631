/*
 * Decodes a whole sound file into memory, averages its channels into one and leaves the conversion
 * to the caller's format to `CallerPcm::fromSamples`. The header's format, channel count, rate and
 * length are checked before any buffer is sized from them. Each failure returns a phrase without
 * the path, for the caller to put after the file's name.
 */
#include "SoundFile.h"

#include "CallerPcm.h"

#include <QFile>

#include <sndfile.h>

#include <memory>
#include <vector>

namespace Kelvra::Scenario {

using namespace Qt::StringLiterals;

namespace {

struct SoundFileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};

// Only the container is compared; the mask strips the sample encoding and byte order, which
// libsndfile handles itself.
bool isAcceptedFormat(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG: return true;
    default: return false;
    }
}

// More channels than this are not a recording of a caller.
constexpr int maxChannels = 16;

} // namespace

Result<QByteArray, QString> readSoundFile(const QString &path)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
    // Without a handle, libsndfile gives the reason for the failed open through a null one.
    if (!file)
        return u"cannot be read as sound: %1"_s.arg(QString::fromUtf8(sf_strerror(nullptr)));
    if (!isAcceptedFormat(info.format))
        return u"is not a WAV, FLAC or Ogg file"_s;
    if (info.channels < 1 || info.channels > maxChannels || info.samplerate <= 0)
        return u"has %1 channels at %2 Hz; expected 1 to %3 channels"_s.arg(info.channels)
            .arg(info.samplerate)
            .arg(maxChannels);
    if (info.frames > sf_count_t(info.samplerate) * CallerPcm::maxSeconds)
        return u"is longer than %1 minutes"_s.arg(CallerPcm::maxSeconds / 60);

    std::vector<float> interleaved(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (read < 0 || sf_error(file.get()) != SF_ERR_NO_ERROR)
        return u"cannot be decoded: %1"_s.arg(QString::fromUtf8(sf_strerror(file.get())));
    // Sized by the frames really read, which can be fewer than the header announced.
    std::vector<float> mono(static_cast<std::size_t>(read));
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0;
        for (int channel = 0; channel < info.channels; ++channel)
            sum += interleaved[frame * std::size_t(info.channels) + std::size_t(channel)];
        // The mean, not the sum, so that channels cannot add up beyond full scale: 0.5 and 0.1
        // give 0.3.
        mono[frame] = sum / float(info.channels);
    }
    return CallerPcm::fromSamples(mono, info.samplerate);
}

} // namespace Kelvra::Scenario
