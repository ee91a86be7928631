// The floor for the application's memory: a bare Qt Widgets window that
// shows 1,000 rows in a QListView over a QStringListModel, painted once, and
// nothing else. scripts/bench-app reads its peak resident memory.

#include <QApplication>
#include <QListView>
#include <QStringListModel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    constexpr int rowCount = 1000;
    QStringList rows;
    rows.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i)
        rows.append(QStringLiteral("Scale agent 1.%1").arg(i));
    QStringListModel model(rows);
    QListView view;
    view.setModel(&model);
    view.resize(1100, 720);
    view.show();
    // The first turn delivers the expose and the paint; then the program is done.
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    return QApplication::exec();
}
