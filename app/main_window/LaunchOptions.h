#pragma once

#include "call/room/Room.h"
#include "common/Result.h"
#include "common/ServiceEndpoints.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace Quillet {

// What `quillet` was started with: where the platform and the update feed
// are, which audio files stand in for the microphone and the speaker, and
// where to save a picture of the filled window.
struct LaunchOptions {
    Kelvra::ServiceEndpoints endpoints;
    QUrl updateFeed;
    Kelvra::LiveKit::AudioDevices audioDevices;
    // Set: once all four lists are loaded, save a grab of the main window
    // there and quit (the run and screenshot scripts).
    std::optional<QString> screenshotPath;
    // Set: the palette to show ("light" or "dark") instead of the desktop's.
    std::optional<QString> appearance;
};

// The hosted platform's update feed.
QUrl defaultUpdateFeedUrl();

// Whether the arguments only ask for the usage text or the version, which
// are answered without a display.
bool asksForHelpOrVersion(const QStringList &arguments);
// The usage text or the version line that the arguments ask for.
QString helpOrVersionText(const QStringList &arguments);

// Reads the arguments (the program name first) and the environment
// variables KELVRA_BASE_URL, KELVRA_MEDIA_URL and KELVRA_UPDATE_FEED. The
// error is a line for the user (unknown option, a URL that is not allowed).
Kelvra::Result<LaunchOptions, QString> parseLaunchOptions(const QStringList &arguments);

} // namespace Quillet
