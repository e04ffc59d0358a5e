/*
 * Answers one kind of work page data per call. The argument reader turns `read` into an enum value
 * through `WorkRuntimeReadKindArgument::from_json`, which leans on `kind_of_key` for both accepted
 * forms. The handler is registered without a session gate and passes `work::read_work_runtime` a
 * callback with which the session is checked for the capability asked for.
 */
#include "commands/work_runtime_read.h"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/work_profiles.h"

namespace kestrane::commands {

namespace {

using base::Json;

constexpr std::string_view kKindTypeName = "enum WorkRuntimeReadKind";

// `mode` stays plain text here, so an unknown mode is not an argument error but is left to the
// work runtime to refuse.
struct ReadArgs {
  std::string session_token;
  std::string mode;
  WorkRuntimeReadKindArgument read;
  std::optional<std::string> combination_id;  // none: null or absent

  static constexpr auto record_table() {
    return base::record<ReadArgs>("ReadArgs", base::field("sessionToken", &ReadArgs::session_token),
                                  base::field("mode", &ReadArgs::mode), base::field("read", &ReadArgs::read),
                                  base::field("combinationId", &ReadArgs::combination_id));
  }
};

// The list of accepted keys grows while the table is searched, so it is complete exactly when no
// entry matched. The first entry adds "`recipe`", the second ", `sensors`", and so on in table
// order.
std::expected<WorkRuntimeReadKindArgument, std::string> kind_of_key(const std::string& key) {
  std::string expected;
  for (const work::WorkRuntimeReadKindKey& entry : work::kWorkRuntimeReadKindKeys) {
    if (entry.key == key) return WorkRuntimeReadKindArgument{entry.kind};
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", entry.key);
  }
  return std::unexpected(fmt::format("unknown variant {}, expected one of {}", base::backtick_quoted(key), expected));
}

}  // namespace

std::expected<WorkRuntimeReadKindArgument, std::string> WorkRuntimeReadKindArgument::from_json(const Json& json) {
  if (json.is_string()) return kind_of_key(json.get_ref<const std::string&>());
  // The size test also guards the `begin()` below, which needs a member to point at.
  if (!json.is_object() || json.size() != 1) return std::unexpected(base::invalid_type_message(json, kKindTypeName));
  auto member = json.begin();
  // The key is judged before its value: `{"other": 1}` is reported as an unknown variant, and only
  // a known key with a value other than null gets the "unit variant" text.
  ASSIGN_OR_RETURN(WorkRuntimeReadKindArgument read, kind_of_key(member.key()));
  if (!member->is_null()) return std::unexpected(base::invalid_type_message(*member, "unit variant"));
  return read;
}

void register_work_runtime_read_commands(app::CommandRegistry& registry,
                                         const std::shared_ptr<auth::MonotonicClock>& clock) {
  // The capability depends on the mode and the kind read, and a mode that is not one is refused before the session
  // is looked at: the work runtime asks for the check itself.
  registry.set_handler(
      "read_work_runtime",
      app::make_command<ReadArgs>(
          app::no_session,
          [clock](app::AppState& app, const ReadArgs& args) -> std::expected<Json, profiles::WorkSettingsError> {
            // The callback borrows `app`, `clock` and `args`, which live until the handler
            // returns. It may be used during the read but must not be stored beyond it.
            const work::RequireCapability require =
                [&](auth::Capability capability) -> std::expected<void, auth::SessionError> {
              // Only success or the `SessionError` is passed on; the session that was found is
              // dropped.
              RETURN_IF_ERROR(app::check_session(app, *clock, args.session_token, capability));
              return {};
            };
            return work::read_work_runtime(app.work, args.mode, args.read.kind, args.combination_id, require);
          },
          [](profiles::WorkSettingsError error) { return map_work_settings_error(std::move(error)); }));
}

}  // namespace kestrane::commands
