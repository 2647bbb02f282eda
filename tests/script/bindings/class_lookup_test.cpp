// Class lookup and the shipped declaring libraries.
#include "bindings_fixture.h"

namespace bindings_test {
namespace {

TEST_F(BindingTest, ShippedLibrariesDeclareTheClasses) {
    EXPECT_NE(GSOSoup::Class(), nullptr);
    EXPECT_EQ(GSOSoup::Class()->Name(), "Soup");
    EXPECT_NE(GSOKUID::Class(), nullptr);
}

}  // namespace
}  // namespace bindings_test
