#include "QVBase/LoadedLibrary.h"

#include <gtest/gtest.h>

#include <cstddef>

// A library is bound function by function; a missing one, or a missing function, binds nothing.
TEST(LoadedLibrary, BindsWhatTheLibraryHasAndNothingElse) {
  const qv::LoadedLibrary c("libc.so.6");
  ASSERT_TRUE(c.loaded());
  size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(c.bind(length, "strlen"));
  EXPECT_EQ(length("photo"), 5u);
  void (*missing)() = reinterpret_cast<void (*)()>(1);
  EXPECT_FALSE(c.bind(missing, "no_such_function_anywhere"));
  EXPECT_EQ(missing, nullptr);

  const qv::LoadedLibrary none("libno-such-library.so.9");
  EXPECT_FALSE(none.loaded());
  EXPECT_FALSE(none.bind(length, "strlen"));
  EXPECT_EQ(length, nullptr);
}
