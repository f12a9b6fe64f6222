#include "velt/foundation/SharedLibrary.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace velt {
namespace {

TEST(SharedLibraryTest, MissingFileFailsWithLoaderMessage) {
    SharedLibrary library;
    std::string error;
    EXPECT_FALSE(library.Open("libvelt_does_not_exist.so", &error));
    EXPECT_FALSE(library.Valid());
    EXPECT_EQ(error.rfind("dlopen failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("libvelt_does_not_exist.so"), std::string::npos) << error;
    // Without an error text asked for it still fails cleanly.
    EXPECT_FALSE(library.Open("libvelt_does_not_exist.so"));
}

TEST(SharedLibraryTest, OpensSystemLibraryAndFindsFunctions) {
    SharedLibrary library;
    std::string error;
    ASSERT_TRUE(library.Open("libm.so.6", &error)) << error;
    EXPECT_TRUE(library.Valid());

    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(library.GetProc(&cosine, "cos", &error)) << error;
    EXPECT_EQ(cosine(0.0), 1.0);

    EXPECT_EQ(library.GetProc("velt_no_such_function", &error), nullptr);
    EXPECT_EQ(error.rfind("dlsym failed: ", 0), 0u) << error;

    // Moving hands the library over.
    SharedLibrary moved(std::move(library));
    EXPECT_FALSE(library.Valid());
    EXPECT_TRUE(moved.Valid());
    EXPECT_NE(moved.GetProc("sin"), nullptr);

    moved.Close();
    EXPECT_FALSE(moved.Valid());
    // A closed library must not fall back to searching the whole process.
    EXPECT_EQ(moved.GetProc("cos", &error), nullptr);
    EXPECT_EQ(error, "dlsym failed: no library is loaded");
}

}  // namespace
}  // namespace velt
