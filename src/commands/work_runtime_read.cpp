#include "commands/work_runtime_read.h"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "commands/work_profiles.h"

namespace kestrane::commands {

namespace {

using base::Json;

constexpr std::string_view kKindTypeName = "enum WorkRuntimeReadKind";

struct ReadArgs {
  std::string session_token;
  std::string mode;
  work::WorkRuntimeReadKind kind = work::WorkRuntimeReadKind::Recipe;
  std::optional<std::string> combination_id;  // none: null or absent
};

std::expected<ReadArgs, std::string> read_args(base::CommandArguments& arguments) {
  ReadArgs args;
  ASSIGN_OR_RETURN(args.session_token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(args.mode, arguments.get<std::string>("mode"));
  ASSIGN_OR_RETURN(const WorkRuntimeReadKindArgument read, arguments.get<WorkRuntimeReadKindArgument>("read"));
  args.kind = read.kind;
  ASSIGN_OR_RETURN(args.combination_id, arguments.get<std::optional<std::string>>("combinationId"));
  return args;
}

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
  if (!json.is_object() || json.size() != 1) return std::unexpected(base::invalid_type_message(json, kKindTypeName));
  auto member = json.begin();
  ASSIGN_OR_RETURN(WorkRuntimeReadKindArgument read, kind_of_key(member.key()));
  if (!member->is_null()) return std::unexpected(base::invalid_type_message(*member, "unit variant"));
  return read;
}

void register_work_runtime_read_commands(app::CommandRegistry& registry,
                                         const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "read_work_runtime",
      app::make_command(
          read_args,
          [clock](app::AppState& app, const ReadArgs& args) -> std::expected<Json, profiles::WorkSettingsError> {
            const work::RequireCapability require = [&](auth::Capability capability) {
              return require_work_settings_session(app, *clock, args.session_token, capability);
            };
            return work::read_work_runtime(app.work, args.mode, args.kind, args.combination_id, require);
          },
          [](profiles::WorkSettingsError error) { return map_work_settings_error(std::move(error)); }));
}

}  // namespace kestrane::commands
