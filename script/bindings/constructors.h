// The natives of the script class "ConstructorsBase" of "Constructors.gsl":
// new, empty Soup, KUIDList and Image objects, made in the context of the
// object they are called on, their creation reference handed to the script.
#pragma once

class GSMachine;

namespace GSConstructors {

constexpr const char* kLibrary = "Constructors.gsl";
constexpr const char* kClassName = "ConstructorsBase";

// Before "Constructors.gsl" links.
void RegisterNatives(GSMachine& machine);

}  // namespace GSConstructors
