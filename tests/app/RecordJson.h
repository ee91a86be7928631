/*
 * Builds JSON text for agents, LLM configurations, calls and voices by filling an id, and for the
 * first two a timestamp, into fixed templates; jsonList wraps such objects in an array. The id
 * goes in unescaped wherever %1 stands, so it must hold no quote, backslash or place marker such
 * as %2.
 */
#pragma once

// Platform records as the REST API sends them, for tests that serve them.

#include <QByteArrayList>
#include <QString>

inline QByteArray agentJson(const QString &id, qint64 timestamp)
{
    return QStringLiteral(
               R"({"agent_id":"%1","last_modification_timestamp":%2,"voice_id":"11labs-Ryan","agent_name":"Agent %1","llm_websocket_url":"ws-llm-%1"})")
        .arg(id)
        .arg(timestamp)
        .toUtf8();
}

inline QByteArray llmJson(const QString &id, qint64 timestamp)
{
    return QStringLiteral(
               R"({"llm_id":"%1","llm_websocket_url":"ws-llm-%1","last_modification_timestamp":%2,"model":"gpt-4o","general_prompt":"Prompt %1"})")
        .arg(id)
        .arg(timestamp)
        .toUtf8();
}

inline QByteArray callJson(const QString &id)
{
    return QStringLiteral(
               R"({"call_id":"%1","agent_id":"a1","call_type":"web_call","call_status":"ended","start_timestamp":1700000000123,"transcript":"Agent: Hi"})")
        .arg(id)
        .toUtf8();
}

// There is no "age" key here, so a voice read from this text gets the default named in
// Voice::jsonFields.
inline QByteArray voiceJson(const QString &id)
{
    return QStringLiteral(
               R"({"previewVoiceUrl":"","voiceName":"Voice %1","accent":"American","scenario":"","avatarUrl":"","providerVoiceId":"p","provider":"elevenlabs","voiceId":"%1","gender":"male"})")
        .arg(id)
        .toUtf8();
}

inline QByteArray jsonList(const QList<QByteArray> &items)
{
    // An empty list gives "[]".
    return '[' + items.join(',') + ']';
}
