#pragma once

// What the media units answer: a value, or a description of what failed.

#include "common/Result.h"

#include <QString>

#include <functional>

namespace Kelvra::LiveKit::Media {

struct MediaError {
    QString description;

    bool operator==(const MediaError &) const = default;
};

template <typename T>
using MediaResult = Result<T, MediaError>;

// Receives the outcome of an asynchronous media step, on the owner's thread.
template <typename T>
using MediaDone = std::function<void(MediaResult<T>)>;

} // namespace Kelvra::LiveKit::Media
