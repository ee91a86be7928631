/*
 * Keeps a picker's devices behind a default row that is not stored, so model row n is entry n - 1
 * of m_devices. setDevices() builds the new rows first and resets the model only when they differ
 * from the old ones; the other methods translate between rows, ids and devices.
 */
#include "AudioDeviceListModel.h"

namespace Quillet {

using Kelvra::LiveKit::AudioDevice;

int AudioDeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_devices.size()) + 1;
}

QVariant AudioDeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (index.row() == 0) {
        if (role == Qt::DisplayRole)
            return tr("System default");
        return {};
    }
    const Row &row = m_devices.at(index.row() - 1);
    switch (role) {
    case Qt::DisplayRole: return row.connected ? row.device.name : tr("%1 (not connected)").arg(row.device.name);
    case DeviceIdRole: return row.device.id;
    default: return {};
    }
}

QHash<int, QByteArray> AudioDeviceListModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(DeviceIdRole, "deviceId");
    return names;
}

void AudioDeviceListModel::setDevices(const QList<AudioDevice> &present, const std::optional<AudioDevice> &chosen)
{
    QList<Row> rows;
    for (const AudioDevice &device : present)
        rows.append({device, true});
    // The match is by id alone, so a chosen device that is present under a changed name is not
    // listed twice.
    if (chosen && std::none_of(present.begin(), present.end(), [&chosen](const AudioDevice &device) {
            return device.id == chosen->id;
        }))
        rows.append({*chosen, false});
    // The sizes are compared first because std::equal reads as many entries from m_devices as rows
    // has.
    const bool same = rows.size() == m_devices.size()
        && std::equal(rows.begin(), rows.end(), m_devices.begin(),
                      [](const Row &a, const Row &b) { return a.device == b.device && a.connected == b.connected; });
    if (same)
        return;
    beginResetModel();
    m_devices = std::move(rows);
    endResetModel();
}

int AudioDeviceListModel::rowOf(const std::optional<QString> &id) const
{
    if (!id)
        return 0;
    for (qsizetype at = 0; at < m_devices.size(); ++at)
        if (m_devices.at(at).device.id == *id)
            return int(at) + 1;
    return 0;
}

std::optional<AudioDevice> AudioDeviceListModel::deviceAt(int row) const
{
    // With two devices, rows 1 and 2 give entries 0 and 1; row 0 and row 3 give nothing.
    if (row < 1 || row > m_devices.size())
        return std::nullopt;
    return m_devices.at(row - 1).device;
}

bool AudioDeviceListModel::isConnected(int row) const
{
    return row >= 1 && row <= m_devices.size() && m_devices.at(row - 1).connected;
}

} // namespace Quillet
