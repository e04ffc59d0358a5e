// The owners of the window's GLib references: each gives its reference back exactly once, and an extra reference
// kept in a shared copy holds the object until the last copy goes.

#include "shell/window_owned.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrane::shell::window_detail {
namespace {

TEST(WindowOwned, ReferencesGoBackOnceWhenTheirLastOwnerGoes) {
  bool finalized = false;
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      object, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
  {
    const GOwned<GObject> created = take_owned(object);
    std::shared_ptr<GObject> shared = add_reference(object);
    { const std::shared_ptr<GObject> copy = shared; }
    EXPECT_FALSE(finalized) << "a shared copy dropped more than its own reference";
    shared.reset();
    EXPECT_FALSE(finalized) << "the extra reference was not an added one";
  }
  EXPECT_TRUE(finalized) << "the creator's reference was not given back";

  // A boxed value goes back through its own release, never as a GObject.
  static constexpr char kBytes[] = "icon";
  int freed = 0;
  {
    const GOwned<GBytes> bytes = take_owned(g_bytes_new_with_free_func(
        kBytes, sizeof kBytes, [](gpointer count) { ++*static_cast<int*>(count); }, &freed));
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

}  // namespace
}  // namespace kestrane::shell::window_detail
