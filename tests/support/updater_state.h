#pragma once
// Puts a self-updater into a stage without a service, a download or an install: the version in
// work, the bytes received, the package and kept file, and the stage's message, then tells its
// listeners as the updater itself would. Screen tests use it in place of writing its fields.
#include "updates/self_updater.h"

namespace fv {

struct SelfUpdaterStateAccess {
    struct State {
        UpdateStage stage = UpdateStage::idle;
        QString version;
        qint64 received = 0;
        std::optional<qint64> total;
        std::optional<UpdatePackage> package;
        std::optional<QString> file;
        QString message;
        bool held = false;
    };

    static void put(SelfUpdater& updater, const State& state)
    {
        updater.m_version = state.version;
        updater.m_received = state.received;
        updater.m_total = state.total;
        updater.m_package = state.package;
        updater.m_file = state.file;
        updater.setStage(state.stage, state.message, state.held);
    }
};

} // namespace fv
