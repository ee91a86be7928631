#pragma once

#include "rest/AgentRecords.h"

#include <QWidget>

namespace Quillet {

class CallViewModel;
class Store;

// The selected agent until its editor exists: its voice's avatar, its name
// and the call button, so a call can be started from the window.
class AgentPane : public QWidget {
    Q_OBJECT
public:
    AgentPane(const Kelvra::AgentDetail &agent, Store &store, CallViewModel &calls, QWidget *parent = nullptr);
};

} // namespace Quillet
