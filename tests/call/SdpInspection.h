#pragma once

// Reads what the tests check in SDP that webrtcbin wrote or that the media
// rules rewrote. Plain line reading: SDP is one attribute a line, and each
// "m=" line starts a media section.

#include <QList>
#include <QString>
#include <QStringList>

namespace SdpInspection {

struct MediaSection {
    QString kind; // "audio", "application", ...
    QStringList attributes; // "a=" lines without the prefix
};

inline QList<MediaSection> mediaSections(const QString &sdp, QStringList *sessionAttributes = nullptr)
{
    QList<MediaSection> sections;
    for (QString line : sdp.split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u"m="))
            sections.append({line.mid(2).section(u' ', 0, 0), {}});
        else if (line.startsWith(u"a=") && !sections.isEmpty())
            sections.last().attributes.append(line.mid(2));
        else if (line.startsWith(u"a=") && sessionAttributes)
            sessionAttributes->append(line.mid(2));
    }
    return sections;
}

// The mids listed in the session's "a=group:BUNDLE" line (empty if none).
inline QStringList bundleGroup(const QString &sdp)
{
    QStringList session;
    mediaSections(sdp, &session);
    for (const QString &attribute : session) {
        if (attribute.startsWith(u"group:BUNDLE"))
            return attribute.split(u' ', Qt::SkipEmptyParts).mid(1);
    }
    return {};
}

// The direction of each m-line (sendrecv when none is written).
inline QStringList mediaDirections(const QString &sdp)
{
    QStringList directions;
    for (const MediaSection &section : mediaSections(sdp)) {
        QString direction = QStringLiteral("sendrecv");
        for (const QString &attribute : section.attributes) {
            if (attribute == u"sendrecv" || attribute == u"sendonly" || attribute == u"recvonly"
                || attribute == u"inactive")
                direction = attribute;
        }
        directions.append(direction);
    }
    return directions;
}

// "PT NAME" of each rtpmap of each audio m-line, names upper-case.
inline QList<QStringList> audioCodecNames(const QString &sdp)
{
    QList<QStringList> result;
    for (const MediaSection &section : mediaSections(sdp)) {
        if (section.kind != u"audio")
            continue;
        QStringList names;
        for (const QString &attribute : section.attributes) {
            if (attribute.startsWith(u"rtpmap:"))
                names.append(attribute.mid(7).section(u'/', 0, 0).toUpper());
        }
        result.append(names);
    }
    return result;
}

// The track id of the first audio m-line's "a=msid:" or
// "a=ssrc:<n> msid:<stream> <track>" line: what LiveKit binds a published
// track's cid to.
inline QString publishedTrackId(const QString &sdp)
{
    for (const MediaSection &section : mediaSections(sdp)) {
        if (section.kind != u"audio")
            continue;
        for (const QString &attribute : section.attributes) {
            if (attribute.startsWith(u"msid:"))
                return attribute.section(u' ', 1, 1);
            if (attribute.startsWith(u"ssrc:") && attribute.section(u' ', 1, 1).startsWith(u"msid:"))
                return attribute.section(u' ', 2, 2);
        }
        return {};
    }
    return {};
}

} // namespace SdpInspection
