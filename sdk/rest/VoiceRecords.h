/*
 * Holds voices, phone numbers and the bodies of phone number requests as plain values that know
 * their own JSON keys. Each struct's jsonFields hands its members to a visitor one at a time,
 * pairing each with its key and saying whether it is required, optional or has a default. Self is
 * deduced, so one list of keys works for a const record as well as for one being filled.
 */
#pragma once

#include "common/Json.h"

#include <QString>

#include <optional>

namespace Kelvra {

// One voice of the platform's catalogue. Unlike every other record its keys
// are in camel case.
struct Voice {
    QString previewVoiceUrl;
    QString voiceName;
    QString accent;
    QString scenario;
    QString avatarUrl;
    QString providerVoiceId;
    QString provider;
    QString voiceId;
    QString gender;
    // The same word is the default in jsonFields. Change both together, or a voice built in code
    // differs from one read without the key.
    QString age = QStringLiteral("Young");

    const QString &id() const { return voiceId; }
    bool operator==(const Voice &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("previewVoiceUrl", self.previewVoiceUrl);
        v.required("voiceName", self.voiceName);
        v.required("accent", self.accent);
        v.required("scenario", self.scenario);
        v.required("avatarUrl", self.avatarUrl);
        v.required("providerVoiceId", self.providerVoiceId);
        v.required("provider", self.provider);
        v.required("voiceId", self.voiceId);
        v.required("gender", self.gender);
        v.withDefault("age", self.age, QStringLiteral("Young"));
    }
};

// A platform phone number bound to an agent.
struct PhoneNumber {
    QString phoneNumber;
    QString phoneNumberPretty;
    QString agentId;
    std::optional<qint64> areaCode;
    qint64 lastModificationTimestamp = 0;

    // The number itself identifies the record. The reference points into the record and must not
    // outlive it.
    const QString &id() const { return phoneNumber; }
    bool operator==(const PhoneNumber &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("phone_number", self.phoneNumber);
        v.required("phone_number_pretty", self.phoneNumberPretty);
        v.required("agent_id", self.agentId);
        v.optional("area_code", self.areaCode);
        v.required("last_modification_timestamp", self.lastModificationTimestamp);
    }
};

struct CreatePhoneNumberRequest {
    QString agentId;
    // Empty means no area code was given, which is distinct from 0.
    std::optional<qint64> areaCode;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("agent_id", self.agentId);
        v.optional("area_code", self.areaCode);
    }
};

struct UpdatePhoneNumberRequest {
    QString agentId;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("agent_id", self.agentId);
    }
};

} // namespace Kelvra
