// The settings update, the one way settings change while the program runs: new folders checked,
// a new client when the user agent changed, the new settings put on disk (the journal), the speed
// limit and the connection counts applied to running downloads at once, the settings marked for
// saving, and free slots filled.

#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/path_rules.h"

namespace vyk {

Result<void> Manager::update_settings(Settings settings) {
  std::optional<EngineError> not_saved;
  {
    // One update at a time: two updates that interleaved could leave the client of one beside
    // the stored user agent of the other. The pump below runs outside, so an event receiver may
    // update settings itself.
    std::lock_guard serial(settings_update_mutex_);
    bool agent_changed = false;
    {
      std::lock_guard lock(state_mutex_);
      VYK_TRY_VOID(check_settings_folders(settings, state_->settings));
      agent_changed = state_->settings.user_agent != settings.user_agent;
    }
    std::optional<HttpClient> client;
    if (agent_changed) {
      auto built = build_http_client(settings.user_agent);
      if (!built.ok()) return std::move(built).error();
      client = std::move(built).value();
    }
    // On disk before they apply, so the journal's last settings are always the newest (a start
    // takes them over settings.json).
    const auto journaled = saver_.journal(JournalEntry(settings));
    if (client) {
      std::unique_lock client_lock(client_mutex_);
      client_ = std::move(*client);
    }
    limiter_->set_rate(SpeedLimiter::rate_from_kib(settings.speed_limit_kib));
    {
      std::lock_guard lock(state_mutex_);
      for (auto& [id, e] : state_->jobs) {
        if (!e.running()) continue;
        const auto own =
            with_record(e.record, [](const DownloadRecord& r) { return r.max_connections; });
        e.stats->connection_limit.store(connection_limit_for(own, settings.max_connections));
      }
      state_->settings = std::move(settings);
    }
    settings_dirty_.store(true);
    if (!journaled.ok() && save_state().settings) {
      // Applied, and saved as soon as a save goes through; the answer says they are not yet.
      not_saved = EngineError::other(
          cannot_save_text(manager_texts::kCannotSaveSettings, journaled.error(), ""));
    }
  }
  pump();
  if (not_saved) return std::move(*not_saved);
  return {};
}

}  // namespace vyk
