// The export file and report image saves through the real dispatcher, with a scripted save dialog standing in for
// the operator and real files written into the test's directory.

#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/call_json.h"
#include "commands/export_save.h"
#include "records_fixture.h"
#include "shell/window_facilities.h"

namespace kestrane::records::testing {
namespace {

using commands::RecordsFileExportInput;

// Answers each dialog with the next scripted answer (a path, a cancel, or a failure) and keeps what it was asked.
class ScriptedSaveDialog final : public shell::SaveFileDialog {
 public:
  using Answer = std::expected<std::optional<std::filesystem::path>, std::string>;

  // There is one answer, not a queue: it replaces the one before and stays in force for each later
  // request until the next call. Tests rely on this when they save through the dispatcher and then
  // directly with the same choice.
  void script(Answer answer) {
    std::lock_guard guard(mutex_);
    answer_ = std::move(answer);
  }
  // Returns a copy made under the lock, so a test can look through the requests while the dialog
  // stays usable.
  std::vector<shell::SaveFileRequest> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }

  // The request is recorded before the answer is given, whatever that answer is. An empty request
  // list therefore proves that a save was refused before it reached the dialog.
  Answer ask(shell::SaveFileRequest request) override {
    std::lock_guard guard(mutex_);
    requests_.push_back(std::move(request));
    return answer_;
  }

 private:
  // Guards both the answer and the request list, so scripting and asking may happen on different
  // threads.
  std::mutex mutex_;
  // The outer value tells success from failure and the inner one a chosen path from a cancel. The
  // default is a success without a path, so an unscripted dialog acts as cancelled.
  Answer answer_ = std::optional<std::filesystem::path>();
  std::vector<shell::SaveFileRequest> requests_;
};

std::vector<std::uint8_t> png_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The first resize pads to the wanted size but never below the eight signature bytes; the second
  // then cuts down to sizes under eight. So 40 gives the signature and 32 filler bytes, while 7
  // gives a signature that lacks its last byte.
  bytes.resize(std::max(size, bytes.size()), 0x42);
  bytes.resize(size);
  return bytes;
}

// The text behind a refusal: what the family's table writes for its kind, logged and never sent.
std::string refusal_text(const RecordsError& error) {
  // The dispatcher's answer hides this text behind the general error, so tests that check the
  // wording must hold the error object itself.
  return map_record_error(error).detail();
}

std::string file_text(const std::filesystem::path& path) {
  // Binary mode keeps each byte as stored, so carriage returns and zero bytes can be compared. A
  // file that cannot be opened reads as an empty text.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportSaveTest : public RecordsFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, because the lines below use what it prepares: the clock, the
    // directory, the state and the close confirmation.
    RecordsFixture::SetUp();
    commands::CommandEnvironment environment;
    environment.clock = clock_;
    environment.save_dialogs = dialogs_;
    // The commands get the slot and not the dialog, so a test can attach another dialog, or none,
    // later without building the dispatcher again.
    dialogs_->attach(dialog_);
    // Replaces the fixture's dispatcher with one whose commands know the save dialog slot. The new
    // one holds no state yet, so the state has to be installed before a command is called.
    dispatcher_ = std::make_unique<app::Dispatcher>(commands::build_command_registry(environment), close_confirmation_);
    dispatcher_->install_state(state_);
    // A folder of its own, so that its listing shows what the saves left and none of the fixture's
    // other files.
    out_ = directory_ / "out";
    std::filesystem::create_directories(out_);
  }

  // The input as the page sends it; a long `contents` as the bytes the call parse keeps for it.
  static Json input_json(const RecordsFileExportInput& input) {
    Json contents = Json::binary(input.contents);
    // Contents below 4096 bytes travel as an array of numbers and longer ones as binary, so the
    // tests cover both forms: the 40-byte image goes as an array, the 8 MiB file as binary.
    if (input.contents.size() < 4096) contents = Json(input.contents);
    return {{"suggested_filename", input.suggested_filename},
            {"dialog_title", input.dialog_title},
            {"contents", std::move(contents)}};
  }

  app::CommandResult save(const std::string& command, const RecordsFileExportInput& input,
                          const std::string& token = {}) {
    // An empty token stands for the fixture's own session; the capability test passes the tokens
    // of other users.
    return call(command, {{"sessionToken", token.empty() ? token_ : token}, {"input", input_json(input)}});
  }

  std::vector<std::string> files_in_out() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<ScriptedSaveDialog> dialog_ = std::make_shared<ScriptedSaveDialog>();
  std::shared_ptr<commands::ExportSaveDialogSlot> dialogs_ = std::make_shared<commands::ExportSaveDialogSlot>();
  std::filesystem::path out_;
};

constexpr std::string_view kTitle = "儲存匯出檔案";

// Every refusal before the dialog, with its text (the checks themselves) and its kind (through the dispatcher,
// which never opens the dialog for them).
TEST_F(ExportSaveTest, RefusalsBeforeTheDialogInEachCommandsOrder) {
  const std::string title(kTitle);
  const std::string csv = "records.csv";
  const std::vector<std::uint8_t> small{1, 2, 3};
  const std::string t120(120, 'x');
  const std::string t121(121, 'x');
  // Six characters repeated twenty times make 120 characters but 360 bytes in UTF-8. That this
  // title passes shows that the limit counts characters, not bytes.
  const std::string cjk120 = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "儲存匯出檔案";
    return s;
  }();
  struct Refusal {
    RecordErrorKind kind;
    std::string text;
  };
  struct Case {
    std::string label;
    bool image;
    RecordsFileExportInput input;
    // A case without a refusal is only checked directly and never sent through the dispatcher, so
    // that no dialog opens for it.
    std::optional<Refusal> refusal;  // none: the checks pass
  };
  const Refusal too_large{RecordErrorKind::ExportTooLarge, "匯出檔案超過 64 MiB 上限。"};
  const Refusal bad_name{RecordErrorKind::ExportFileNameInvalid, "匯出檔名無效。"};
  const Refusal format{RecordErrorKind::ExportFormat, "匯出格式只支援 CSV 或 XLSX。"};
  const Refusal bad_title{RecordErrorKind::ExportTitleInvalid, "匯出視窗標題無效。"};
  const Refusal not_png_name{RecordErrorKind::ReportImageFormat, "製程能力分析圖只能存成 PNG。"};
  const Refusal not_png{RecordErrorKind::ReportImageNotPng, "匯出內容不是 PNG 圖片。"};
  const std::nullopt_t passes = std::nullopt;
  // Several inputs break two rules at once, and the expected refusal shows which check runs first.
  // Size comes before everything else in both commands; then records look at the name before the
  // title, and images at the title before the name. A name that is only ".csv" counts as having no
  // extension, so it fails on format and not as a bad name. The title is measured untrimmed: one
  // blank, 119 letters and one blank make 121 and are refused.
  const std::vector<Case> cases{
      {"size before the name",
       false,
       {"a/b.txt", "", std::vector<std::uint8_t>(commands::kExportContentsLimit + 1)},
       too_large},
      {"size before the title (image)",
       true,
       {"x.jpg", "", std::vector<std::uint8_t>(commands::kExportContentsLimit + 1)},
       too_large},
      {"empty name", false, {"", title, small}, bad_name},
      {"slash", false, {"a/b.csv", title, small}, bad_name},
      {"backslash", false, {"a\\b.csv", title, small}, bad_name},
      {"only an extension", false, {".csv", title, small}, format},
      {"no extension", false, {"report", title, small}, format},
      {"empty extension", false, {"report.", title, small}, format},
      {"dot dot", false, {"..", title, small}, format},
      {"other extension", false, {"report.txt", title, small}, format},
      {"png for records", false, {"report.png", title, small}, format},
      {"upper-case CSV", false, {"DATA.CSV", title, small}, passes},
      {"upper-case XLSX", false, {"records.XLSX", title, small}, passes},
      {"blank title", false, {csv, " \u3000 ", small}, bad_title},
      {"tab at the end", false, {csv, "title\t", small}, bad_title},
      {"C1 control", false, {csv, "ti\u0085tle", small}, bad_title},
      {"DEL", false, {csv, "ti\x7Ftle", small}, bad_title},
      {"120 characters", false, {csv, t120, small}, passes},
      {"121 characters", false, {csv, t121, small}, bad_title},
      {"120 CJK characters", false, {csv, cjk120, small}, passes},
      {"121 CJK characters", false, {csv, cjk120 + "檔", small}, bad_title},
      {"121 with blanks at the ends", false, {csv, " " + std::string(119, 'x') + " ", small}, bad_title},
      {"records: name before title", false, {"a/b.csv", " ", small}, bad_name},
      {"image: title before name", true, {"a/b.png", " ", png_bytes(16)}, bad_title},
      {"image name", true, {"report.jpg", title, png_bytes(16)}, not_png_name},
      {"image without extension", true, {"report", title, png_bytes(16)}, not_png_name},
      {"image bad name", true, {"a\\report.png", title, png_bytes(16)}, bad_name},
      {"image 7 bytes", true, {"report.png", title, png_bytes(7)}, not_png},
      {"image wrong signature", true, {"report.png", title, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}}, not_png},
      {"image of 8 signature bytes", true, {"REPORT.PNG", title, png_bytes(8)}, passes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The direct check gives the exact kind and text. The same input then goes through the
    // dispatcher, where each of these refusals becomes the one general error.
    auto checked = c.image ? commands::check_report_image(c.input) : commands::check_records_export(c.input);
    if (!c.refusal) {
      EXPECT_TRUE(checked.has_value());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), c.refusal->kind);
    EXPECT_EQ(refusal_text(checked.error()), c.refusal->text);
    auto answer = save(c.image ? "save_capability_report_image" : "save_records_export_file", c.input);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), unavailable());
  }
  // Looked at once after the loop, this covers all refused cases together: not one of them opened
  // the dialog or left a file.
  EXPECT_TRUE(dialog_->requests().empty());
  EXPECT_TRUE(files_in_out().empty());

  // A passing check also returns the format used for the dialog filter and the file name. Its
  // extension is in lower case even when the suggested name is not: "DATA.CSV" gives "csv".
  auto records_format = commands::check_records_export({"DATA.CSV", title, small});
  ASSERT_TRUE(records_format);
  EXPECT_EQ(records_format->filter_name, "CSV");
  EXPECT_EQ(records_format->extension, "csv");
  auto excel_format = commands::check_records_export({"records.XLSX", title, small});
  ASSERT_TRUE(excel_format);
  EXPECT_EQ(excel_format->filter_name, "Excel");
  EXPECT_EQ(excel_format->extension, "xlsx");
}

// What the operator picks in the dialog decides what is written, and where.
TEST_F(ExportSaveTest, TheChosenPathDecidesTheFile) {
  // A byte order mark, a carriage return with line feed, a zero byte and 0xFF: bytes that a text
  // conversion, a line ending change or a stop at the first zero would alter.
  const std::vector<std::uint8_t> bytes{0xEF, 0xBB, 0xBF, 'a', ',', 'b', '\r', '\n', 0x00, 0xFF};
  const std::string expected(bytes.begin(), bytes.end());
  struct Case {
    std::string command;
    std::string suggested;
    std::optional<std::string> chosen;  // none: cancelled
    // False is a cancel, which is a success without a file; null marks a chosen path whose
    // extension does not fit the format.
    Json answer;                        // true/false, or null for the extension refusal
    std::string written;                // the file expected afterwards, empty for none
  };
  // A path without an extension gets the format's one, and a fitting extension in other case is
  // kept as typed, so "out.CSV" stays. Only the part after the last dot counts, which lets
  // "name.with.dots.csv" through. An extension that is not valid UTF-8 is replaced and not
  // refused: the path becomes "bad.csv".
  const std::vector<Case> cases{
      {"save_records_export_file", "records.csv", std::nullopt, false, ""},
      {"save_records_export_file", "records.csv", "out", true, "out.csv"},
      {"save_records_export_file", "records.csv", "out.CSV", true, "out.CSV"},
      {"save_records_export_file", "records.csv", "out.txt", nullptr, ""},
      {"save_records_export_file", "records.xlsx", "book", true, "book.xlsx"},
      {"save_records_export_file", "records.xlsx", "book.csv", nullptr, ""},
      {"save_records_export_file", "records.csv", "name.with.dots.csv", true, "name.with.dots.csv"},
      {"save_records_export_file", "records.csv", "bad.\xFF\xFE", true, "bad.csv"},
      {"save_capability_report_image", "report.png", "chart", true, "chart.png"},
      {"save_capability_report_image", "report.png", "chart.jpeg", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.chosen.value_or("<cancel>"));
    // Each case starts with an empty folder, so the listing after it can hold only that case's
    // file.
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    if (c.chosen) {
      dialog_->script(std::optional<std::filesystem::path>(out_ / *c.chosen));
    } else {
      dialog_->script(std::optional<std::filesystem::path>());
    }
    // The command decides the contents, the title and the check: images must begin with the PNG
    // signature, while records take any bytes.
    const bool image = c.command == "save_capability_report_image";
    const std::vector<std::uint8_t> contents = image ? png_bytes(40) : bytes;
    const RecordsFileExportInput input{c.suggested, std::string(image ? "儲存製程能力分析圖" : kTitle), contents};
    auto answer = save(c.command, input);
    if (c.answer.is_null()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), unavailable());
      // The text behind it names the format's extension.
      auto format = image ? commands::check_report_image(input) : commands::check_records_export(input);
      ASSERT_TRUE(format);
      // The dialog still holds the same answer, so the direct call meets the same path and shows
      // the kind and text that the dispatcher hid. Each refused case therefore leaves two requests
      // in the dialog.
      auto direct = commands::save_export_file_via_dialog(*dialog_, input, *format);
      ASSERT_FALSE(direct);
      EXPECT_EQ(direct.error().kind(), RecordErrorKind::ExportExtension);
      EXPECT_EQ(refusal_text(direct.error()), image ? "匯出檔案必須使用 .png 副檔名。"
                                              : c.suggested.ends_with("xlsx") ? "匯出檔案必須使用 .xlsx 副檔名。"
                                                                              : "匯出檔案必須使用 .csv 副檔名。");
    } else {
      ASSERT_TRUE(answer) << answer.error().dump();
      EXPECT_EQ(*answer, c.answer);
    }
    // Refused and cancelled saves both end here: neither may leave a file, not even an empty one.
    if (c.written.empty()) {
      EXPECT_TRUE(files_in_out().empty());
    } else {
      EXPECT_EQ(files_in_out(), std::vector<std::string>{c.written});
      EXPECT_EQ(file_text(out_ / c.written), std::string(contents.begin(), contents.end()));
    }
  }
  // The dialog was asked with the title and the proposed name unchanged and exactly the format's one filter.
  const auto requests = dialog_->requests();
  ASSERT_FALSE(requests.empty());
  // The first request belongs to the first case, a records save that was cancelled, and the last
  // one to the direct call of the final image case. That is why the front is checked for CSV and
  // the back for PNG.
  EXPECT_EQ(requests.front().title, kTitle);
  EXPECT_EQ(requests.front().suggested_name, "records.csv");
  ASSERT_EQ(requests.front().filters.size(), 1U);
  EXPECT_EQ(requests.front().filters.front().name, "CSV");
  EXPECT_EQ(requests.front().filters.front().patterns, std::vector<std::string>{"*.csv"});
  const auto excel = std::find_if(requests.begin(), requests.end(),
                                  [](const shell::SaveFileRequest& r) { return r.suggested_name == "records.xlsx"; });
  ASSERT_NE(excel, requests.end());
  EXPECT_EQ(excel->filters.front().name, "Excel");
  EXPECT_EQ(excel->filters.front().patterns, std::vector<std::string>{"*.xlsx"});
  EXPECT_EQ(requests.back().filters.front().name, "PNG");
  EXPECT_EQ(requests.back().filters.front().patterns, std::vector<std::string>{"*.png"});
}

// An existing file is replaced whole on success; a write that fails part-way leaves it as it was, with no partial
// or temporary file beside it.
TEST_F(ExportSaveTest, AFailedWriteLeavesTheOldFileIntact) {
  const auto target = out_ / "kept.csv";
  {
    std::ofstream old(target, std::ios::binary);
    old << "old contents";
  }
  // Only the owner may read and write the old file. The successful save further down must leave
  // these same permissions on the file that replaces it.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  dialog_->script(std::optional<std::filesystem::path>(target));
  const RecordsFileExportInput input{"kept.csv", std::string(kTitle), std::vector<std::uint8_t>(8u << 20, 'x')};

  // Files of this process may grow to 4 MiB only: the 8 MiB write fails half-way with EFBIG.
  ::signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, a write past the limit returns an error where it would otherwise end
  // the test process. The present limits are kept here to be put back afterwards.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  limited.rlim_cur = 4u << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto failed = save("save_records_export_file", input);
  // Runs while the limit still holds, with the same scripted path, to get the error kind that the
  // dispatcher's answer does not show.
  auto direct = commands::save_export_file_via_dialog(*dialog_, input, {"CSV", "csv"});
  // The limit is restored before the results are looked at: a failed assertion leaves the test at
  // once, and the limit would then stay on for the tests after it in this process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), unavailable());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), RecordErrorKind::ExportSaveFailed);
  EXPECT_TRUE(refusal_text(direct.error()).starts_with("無法儲存匯出檔案：")) << refusal_text(direct.error());
  // Both failed attempts lie behind this check, so neither may have touched the old contents or
  // left a second file in the folder.
  EXPECT_EQ(file_text(target), "old contents");
  EXPECT_EQ(files_in_out(), std::vector<std::string>{"kept.csv"});

  // The same input and the same path succeed once the limit is gone, which shows that the refusal
  // came from the write and not from the input.
  auto replaced = save("save_records_export_file", input);
  ASSERT_TRUE(replaced) << replaced.error().dump();
  EXPECT_EQ(*replaced, true);
  EXPECT_EQ(file_text(target), std::string(8u << 20, 'x'));
  EXPECT_EQ(files_in_out(), std::vector<std::string>{"kept.csv"});
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A name without its extension that the completed name already holds: the dialog never asked about replacing
  // that file, so it is kept and the save refused.
  dialog_->script(std::optional<std::filesystem::path>(out_ / "kept"));
  // The chosen path is "kept" and the format completes it to "kept.csv", which the save above has
  // written.
  auto completed = commands::save_export_file_via_dialog(*dialog_, input, {"CSV", "csv"});
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().kind(), RecordErrorKind::ExportSaveFailed);
  // The text carries the completed path, not the one chosen, and ends with the system's own
  // message.
  EXPECT_EQ(refusal_text(completed.error()), "無法儲存匯出檔案：" + (out_ / "kept.csv").string() + ": File exists");
  EXPECT_EQ(file_text(target), std::string(8u << 20, 'x'));
  EXPECT_EQ(files_in_out(), std::vector<std::string>{"kept.csv"});

  // A folder that does not exist: the same refusal, nothing created.
  dialog_->script(std::optional<std::filesystem::path>(out_ / "missing" / "x.csv"));
  auto nowhere = commands::save_export_file_via_dialog(*dialog_, input, {"CSV", "csv"});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), RecordErrorKind::ExportSaveFailed);
  EXPECT_TRUE(refusal_text(nowhere.error()).starts_with("無法儲存匯出檔案：")) << refusal_text(nowhere.error());
  EXPECT_EQ(files_in_out(), std::vector<std::string>{"kept.csv"});
}

// Without a door's dialog (before a door starts, or the headless door's refusal) a save cannot ask anybody.
TEST_F(ExportSaveTest, NoDialogIsAnUnavailableService) {
  const RecordsFileExportInput input{"records.csv", std::string(kTitle), {1, 2}};
  // The dispatcher was built with the slot, so emptying the slot takes effect on the next command.
  dialogs_->attach(nullptr);
  auto none = save("save_records_export_file", input);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), unavailable());
  // The headless door's dialog refuses every request with this text.
  dialog_->script(std::unexpected(std::string(shell::kNoSaveDialogText)));
  dialogs_->attach(dialog_);
  // A dialog that fails is not a cancel: a cancel answers false as a success, and this failure
  // comes back as an error.
  auto headless = save("save_records_export_file", input);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error(), unavailable());
  EXPECT_TRUE(files_in_out().empty());
}

// The records save needs both record capabilities; the image save only the capability inspection run.
TEST_F(ExportSaveTest, CapabilitiesOfEachCommand) {
  // Both users may run the capability inspection, and neither may export records. They differ in
  // viewing records, which must make no difference to the image save.
  const std::string viewer =
      sign_in_new_user(token_, "viewer", "[C]",
                       {{"view_records", true}, {"export_records", false}, {"run_capability_inspection", true}});
  const std::string inspector =
      sign_in_new_user(token_, "inspector", "[C]",
                       {{"view_records", false}, {"export_records", false}, {"run_capability_inspection", true}});
  // The dialog cancels, so a permitted command runs to its end, answers false and writes nothing.
  dialog_->script(std::optional<std::filesystem::path>());
  struct Case {
    std::string token;
    std::string command;
    bool allowed;
  };
  const std::vector<Case> cases{
      {viewer, "save_records_export_file", false},    {inspector, "save_records_export_file", false},
      {viewer, "save_capability_report_image", true}, {inspector, "save_capability_report_image", true},
      {token_, "save_records_export_file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const bool image = c.command == "save_capability_report_image";
    auto answer =
        save(c.command, {image ? "r.png" : "r.csv", std::string(kTitle), image ? png_bytes(8) : png_bytes(3)}, c.token);
    if (c.allowed) {
      ASSERT_TRUE(answer) << answer.error().dump();
      EXPECT_EQ(*answer, false);
    } else {
      ASSERT_FALSE(answer);
      // A missing capability keeps its own code, unlike the refusals of the save itself, which
      // share the general error.
      EXPECT_EQ(answer.error().at("code"), "forbidden");
    }
  }
}

// The limit as the page sends it: a call text whose `contents` is an array of numbers. 64 MiB are written; one byte
// more is refused before the dialog opens.
TEST_F(ExportSaveTest, SixtyFourMebibytesFromTheCallText) {
  // One byte over the limit, parsed once; the same arguments less their last byte are the limit itself.
  const std::size_t size = commands::kExportContentsLimit + 1;
  // The decimal texts are made once and looked up, as the loop below appends more than 67 million
  // numbers.
  std::array<std::string, 256> numbers;
  for (std::size_t b = 0; b < numbers.size(); ++b) numbers[b] = std::to_string(b);
  std::string text = R"({"sessionToken":")" + token_ +
                     R"(","input":{"suggested_filename":"big.csv","dialog_title":"儲存匯出檔案","contents":[)";
  // A byte takes at most three digits and a comma, hence four characters each, with a few more for
  // the closing brackets. Reserving them avoids copying a text of some 256 MiB as it grows.
  text.reserve(text.size() + size * 4 + 8);
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) text += ',';
    // Seven has no factor in common with 256, so each run of 256 bytes holds every value once: 0,
    // 7, 14 and so on, with 259 wrapping to 3 at index 37. A shifted or missing byte shows when
    // the file is compared.
    text += numbers[i * 7 % 256];
  }
  text += "]}}";
  auto parsed = base::parse_call_json(text);
  text = {};
  ASSERT_TRUE(parsed) << parsed.error();
  // The long number array must have become binary in the parse; the line that removes the last
  // byte depends on it.
  ASSERT_TRUE(parsed->at("input").at("contents").is_binary());
  Json at_limit = *parsed;
  // The copy is made before the original is moved into the first call, and loses one byte to land
  // exactly on the limit.
  at_limit["input"]["contents"].get_binary().pop_back();

  // The path is set before the refused call too, so an early dialog would have had a place to
  // write to.
  dialog_->script(std::optional<std::filesystem::path>(out_ / "big"));
  auto refused = call("save_records_export_file", std::move(*parsed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), unavailable());
  EXPECT_TRUE(dialog_->requests().empty());

  auto answer = call("save_records_export_file", std::move(at_limit));
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(*answer, true);
  const std::string written = file_text(out_ / "big.csv");
  ASSERT_EQ(written.size(), commands::kExportContentsLimit);
  bool same = true;
  // The cast is needed where char is signed: a stored 255 would otherwise read as -1 and never
  // match. One flag replaces an assertion for each of the 64 Mi bytes, and the loop stops at the
  // first difference.
  for (std::size_t i = 0; i < written.size() && same; ++i) same = static_cast<unsigned char>(written[i]) == i * 7 % 256;
  EXPECT_TRUE(same);
  EXPECT_EQ(files_in_out(), std::vector<std::string>{"big.csv"});
}

// The argument reader's own refusals: a byte out of range, contents that are no array, a repeated key; the
// array form of the input is accepted.
TEST_F(ExportSaveTest, ArgumentRefusalsAndTheArrayForm) {
  // A cancelling dialog lets accepted arguments show as a plain false, without a file.
  dialog_->script(std::optional<std::filesystem::path>());
  // The bad value is the last of 5000, so it is found only if a long list is checked to its end.
  // The elements are wide integers because a byte could not hold 256.
  std::vector<std::uint64_t> long_list(5000, 7);
  long_list.back() = 256;
  struct Case {
    std::string label;
    std::string input;  // JSON text of `input`
    std::string refusal;
  };
  const std::string prefix = "invalid args `input` for command `save_records_export_file`: ";
  // The repeated key pairs a short list with a long one, and the long one must not hide the
  // repetition. The array form gives the fields by position: file name, title, contents.
  const std::vector<Case> cases{
      {"byte 256", R"({"suggested_filename":"a.csv","dialog_title":"t","contents":[1,256]})",
       prefix + "invalid value: integer `256`, expected u8"},
      {"negative byte", R"({"suggested_filename":"a.csv","dialog_title":"t","contents":[-1]})",
       prefix + "invalid value: integer `-1`, expected u8"},
      {"long list ending in 256",
       R"({"suggested_filename":"a.csv","dialog_title":"t","contents":)" + Json(long_list).dump() + "}",
       prefix + "invalid value: integer `256`, expected u8"},
      {"contents a text", R"({"suggested_filename":"a.csv","dialog_title":"t","contents":"abc"})",
       prefix + "invalid type: string \"abc\", expected a sequence"},
      {"repeated contents",
       R"({"suggested_filename":"a.csv","dialog_title":"t","contents":[1],"contents":)" +
           Json(std::vector<int>(5000, 1)).dump() + "}",
       prefix + "duplicate field `contents`"},
      {"missing title", R"({"suggested_filename":"a.csv","contents":[1]})", prefix + "missing field `dialog_title`"},
      {"array form", R"(["a.csv","t",[1,2,3]])", ""},
      {"unknown key ignored", R"({"suggested_filename":"a.csv","dialog_title":"t","contents":[1],"x":1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The input is joined in as raw text, because a JSON object built in memory could not hold the
    // same key twice. The parse itself succeeds for every case, and the refusal comes from the
    // call.
    auto args = base::parse_call_json(R"({"sessionToken":")" + token_ + R"(","input":)" + c.input + "}");
    ASSERT_TRUE(args) << args.error();
    auto answer = call("save_records_export_file", std::move(*args));
    if (c.refusal.empty()) {
      ASSERT_TRUE(answer) << answer.error().dump();
      EXPECT_EQ(*answer, false);
    } else {
      ASSERT_FALSE(answer);
      // These refusals are a bare JSON string, not an object with a code as for a missing
      // capability.
      EXPECT_EQ(answer.error(), Json(c.refusal));
    }
  }
}

}  // namespace
}  // namespace kestrane::records::testing
