#pragma once

#include "rest/AgentRecords.h"
#include "rest/LlmRecords.h"

#include <QWidget>

class QLabel;

namespace Quillet {

class CallViewModel;
class ImageLoader;
class Store;

// The selected agent until its editor exists: its voice's avatar, its name
// and the call buttons, so a call can be started from the window.
class AgentPane : public QWidget {
    Q_OBJECT
public:
    AgentPane(const Kelvra::AgentDetail &agent, Store &store, CallViewModel &calls, ImageLoader &images,
              QWidget *parent = nullptr);

private:
    void showAvatar();

    Kelvra::AgentDetail m_agent;
    Store &m_store;
    ImageLoader &m_images;
    QLabel *m_avatar;
};

// The selected LLM configuration until its editor exists: its title, id and
// model.
class LlmPane : public QWidget {
    Q_OBJECT
public:
    explicit LlmPane(const Kelvra::Llm &llm, QWidget *parent = nullptr);
};

} // namespace Quillet
