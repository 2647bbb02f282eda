// The application mutex: one named lock per install folder that tells a
// program whether other instances run there, held until closed or process end.
#pragma once

#include <string>

namespace BorinUtil {

// "BORIN_" and the folder's lower-case Windows-1252 form with every character
// other than letters, digits, '-', '.' and '_' turned into '_'.
std::string ApplicationMutexName(const std::u16string& folder);

// True when held: exclusive succeeds only for the sole instance, shared unless
// one instance holds it exclusively. Asking for exclusive access while it is
// already held shared is an assertion failure.
bool OpenApplicationMutex(const std::u16string& folder, bool exclusive);
void CloseApplicationMutex();
// Held, and this process was the first to hold it.
bool IsFirstApplicationInstance();

}  // namespace BorinUtil
