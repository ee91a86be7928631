/*
 * Names an LLM configuration by its untrimmed prompt or its id.
 */
#include "LlmRecords.h"

namespace Kelvra {

QString Llm::displayName() const
{
    if (generalPrompt && !generalPrompt->trimmed().isEmpty())
        return *generalPrompt;
    return llmId;
}

} // namespace Kelvra
