#pragma once

#include "rest/LlmRecords.h"

#include <QWidget>

namespace Quillet {

// The selected LLM configuration until its editor exists: its title, id and
// model.
class LlmPane : public QWidget {
    Q_OBJECT
public:
    explicit LlmPane(const Kelvra::Llm &llm, QWidget *parent = nullptr);
};

} // namespace Quillet
