#pragma once

#include "call/media/AudioDevice.h"

#include <QAbstractListModel>

#include <optional>

namespace Quillet {

// The rows of one device picker: "System default" first, then the devices
// present, then the device chosen earlier when it is not present now
// ("… (not connected)"), so the picker still shows what calls will look for.
class AudioDeviceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { DeviceIdRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setDevices(const QList<Kelvra::LiveKit::AudioDevice> &present,
                    const std::optional<Kelvra::LiveKit::AudioDevice> &chosen);
    // The row of the device `id`; 0 (the default) without one or when absent.
    int rowOf(const std::optional<QString> &id) const;
    // The device of `row`; nothing for the default row or one out of range.
    std::optional<Kelvra::LiveKit::AudioDevice> deviceAt(int row) const;
    // Whether the device of `row` is present now (the default row is not a device).
    bool isConnected(int row) const;

private:
    struct Row {
        Kelvra::LiveKit::AudioDevice device;
        bool connected;
    };
    QList<Row> m_devices; // after the default row
};

} // namespace Quillet
