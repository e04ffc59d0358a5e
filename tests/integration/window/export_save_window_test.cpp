// The export save through the window's real GTK save dialog (under Xvfb in CTest): xdotool types a path without an
// extension into the dialog as an operator would, the workbook is written there with the extension added, and
// openpyxl opens it.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "commands/export_save.h"
#include "shell/window_facilities.h"
#include "shell/window_internal.h"
#include "window_test_support.h"

namespace kestrane::shell {
namespace {

using namespace std::chrono_literals;
using window_test::find_toplevel;
using window_test::kDeadline;
using window_test::spin_until;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportSaveWindowTest : public window_test::DisplayTest {
 protected:
  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no display: run under tests/support/with_xvfb.py";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is missing";
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2> /dev/null") != 0) GTEST_SKIP() << "openpyxl is missing";
    directory_ = std::filesystem::temp_directory_path() / ("kestrane-export-window-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    facilities_ = std::dynamic_pointer_cast<window_detail::GtkWindowFacilities>(WindowFacilities::create("QVX RF"));
    ASSERT_NE(facilities_, nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
    facilities_->attach(GTK_WINDOW(window_), nullptr);
  }
  void TearDown() override {
    if (facilities_) facilities_->detach();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    window_test::run_pending();
    std::filesystem::remove_all(directory_);
  }

  std::filesystem::path directory_;
  std::shared_ptr<window_detail::GtkWindowFacilities> facilities_;
  GtkWidget* window_ = nullptr;
};

TEST_F(ExportSaveWindowTest, ANameTypedIntoTheRealDialogGetsTheWorkbook) {
  // A workbook made by openpyxl stands for the bytes the page sends.
  const auto source = directory_ / "source.xlsx";
  const std::string make =
      "/usr/bin/python3 -c \"import openpyxl, sys; b = openpyxl.Workbook(); "
      "b.active.title = 'Records'; b.active['A1'] = 'typed into the dialog'; b.save(sys.argv[1])\" " +
      source.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string bytes = read_all(source);
  const commands::RecordsFileExportInput input{"records.xlsx", "儲存匯出檔案",
                                               std::vector<std::uint8_t>(bytes.begin(), bytes.end())};

  auto dialog = facilities_->save_file_dialog();
  auto saved = window_test::run_on_worker([dialog, input] {
    return commands::save_export_file_via_dialog(*dialog, input, {"Excel", "xlsx"});
  });
  // The dialog counts as shown once the X server has it mapped: only then can it take the keyboard focus. Visible
  // to GTK, and already named on the server, it may not be mapped there yet.
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(spin_until([&] {
    chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return chooser != nullptr && window_test::viewable_on_server(chooser);
  })) << "no save dialog was mapped";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "儲存匯出檔案");

  // The operator replaces the proposed name by a path without an extension and presses Enter; the main loop keeps
  // running meanwhile, as the window's does. The keys go to the dialog's own window, found above; the delay paces
  // the typed keys. xdotool's "type" takes every word after it as text, so Enter is a command of its own.
  const auto chosen = directory_ / "typed";
  const std::string xdotool =
      "timeout " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kDeadline).count()) + " xdotool ";
  const std::string keys = xdotool + "windowfocus --sync " + std::to_string(window_test::x_window_id(chooser)) +
                           " key --clearmodifiers ctrl+a type --delay 20 '" + chosen.string() + "' && " + xdotool +
                           "key Return";
  auto typed = window_test::run_on_worker([keys] { return std::system(keys.c_str()); });
  const bool answered = spin_until([&] { return saved.wait_for(0ms) == std::future_status::ready; });
  // Unanswered, the window goes: the save is answered as cancelled and the test fails instead of waiting forever.
  if (!answered) facilities_->detach();
  ASSERT_TRUE(answered) << "the dialog was not answered; xdotool "
                        << (typed.wait_for(0ms) == std::future_status::ready
                                ? "ended with " + std::to_string(typed.get())
                                : std::string("still runs"));
  EXPECT_EQ(typed.get(), 0);
  auto answer = saved.get();
  ASSERT_TRUE(answer.has_value()) << records::map_record_error(answer.error()).detail();
  EXPECT_TRUE(*answer);

  const auto written = directory_ / "typed.xlsx";
  ASSERT_TRUE(std::filesystem::exists(written));
  EXPECT_EQ(read_all(written), bytes);
  const std::string check =
      "/usr/bin/python3 -c \"import openpyxl, sys; s = openpyxl.load_workbook(sys.argv[1])['Records']; "
      "sys.exit(0 if s['A1'].value == 'typed into the dialog' else 1)\" " +
      written.string();
  EXPECT_EQ(std::system(check.c_str()), 0);
}

}  // namespace
}  // namespace kestrane::shell
