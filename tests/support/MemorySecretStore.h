#pragma once

#include "core/SecretStore.h"

#include <QCoroFuture>
#include <QPromise>

// A secret store in memory that can refuse writes, fail to be read or hold
// its reads until told, for the cases the real keyring does not produce on
// demand.
class MemorySecretStore final : public Quillet::SecretStore {
public:
    struct Contents {
        std::optional<QString> text;
        bool refusesWrites = false;
        bool unreadable = false;
        // While set and unfinished, reads wait for it.
        std::shared_ptr<QPromise<void>> readsHeld;
        int reads = 0;
    };

    explicit MemorySecretStore(std::shared_ptr<Contents> contents = std::make_shared<Contents>())
        : m_contents(std::move(contents))
    {
    }

    QCoro::Task<Kelvra::Result<std::optional<QString>, QString>> read() override
    {
        ++m_contents->reads;
        if (m_contents->readsHeld) {
            QFuture<void> released = m_contents->readsHeld->future();
            co_await released;
        }
        if (m_contents->unreadable)
            co_return QStringLiteral("The keyring is locked");
        // A copy: QCoro 0.8 moves from an lvalue co_returned as another type.
        std::optional<QString> text = m_contents->text;
        co_return text;
    }

    QCoro::Task<Kelvra::Result<void, QString>> write(QString text) override
    {
        if (m_contents->refusesWrites)
            co_return QStringLiteral("The keyring refused the write");
        m_contents->text = std::move(text);
        co_return {};
    }

private:
    std::shared_ptr<Contents> m_contents;
};
