#pragma once

#include <QAbstractItemModel>
#include <QStringList>

// The `role` data of every row of a list model, top to bottom, as text.
inline QStringList rowTexts(const QAbstractItemModel &model, int role = Qt::DisplayRole)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row, 0).data(role).toString());
    return texts;
}
