#pragma once

#include <QString>

namespace Quillet {

// The platform a run works with, named by its REST base URL: the hosted
// platform, or another one (the sandbox, a staging service). Each keeps a
// place of its own (SessionMemory), and a window on another than the hosted
// one names it in its title, so two Quillets side by side are told apart.
class Workspace {
public:
    // `restBaseUrl` as ServiceEndpoints::resolve normalised it.
    explicit Workspace(QString restBaseUrl);

    bool isHosted() const;
    const QString &baseUrl() const { return m_baseUrl; }
    // "Quillet" for the hosted platform, else "Quillet — <base URL>".
    QString windowTitle() const;
    // The QSettings key of the setting `name` ("Session/segment") in this
    // workspace: `name` itself for the hosted platform, where earlier
    // versions kept everything, else under "Workspaces/<base URL,
    // percent-encoded>/".
    QString settingsKey(const QString &name) const;

private:
    QString m_baseUrl;
};

} // namespace Quillet
