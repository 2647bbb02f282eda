// The registry lookup of the install folder: the product subkeys under
// HKEY_LOCAL_MACHINE\SOFTWARE\Ostik\Products\<product key>, each with the
// values "ProductClass" and "ProductInstallPath".
#pragma once

#include <string>

// The "ProductInstallPath" of the last subkey, in enumeration order, whose
// "ProductClass" equals productClass ignoring case (any class when it is
// empty) and whose path is not empty; empty when none matches.
std::u16string FindInstallPath(const std::u16string& productKey,
                               const std::u16string& productClass);
