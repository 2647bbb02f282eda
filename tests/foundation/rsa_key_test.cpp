// The built-in RSA key holder.
#include "foundation/cx/rsa_key.h"

#include <gtest/gtest.h>

#include <string>

TEST(RsaKeyHolder, HoldsTheSsh2PublicKeyText) {
    const RsaKeyHolder& holder = GetRsaKeyHolder();
    EXPECT_EQ(holder.Rsa(), nullptr);
    EXPECT_EQ(holder.KeyText().EditHint(), -1);
    std::string text = holder.KeyText().Text();
    EXPECT_EQ(text.size(), 440u);
    EXPECT_EQ(text.rfind("---- BEGIN SSH2 PUBLIC KEY ----\n", 0), 0u);
    EXPECT_NE(text.find("\n---- END SSH2 PUBLIC KEY ----"), std::string::npos);
    // The key blob names its algorithm: base64 of "\0\0\0\7ssh-rsa".
    EXPECT_NE(text.find("\nAAAAB3NzaC1yc2E"), std::string::npos);
}
