#pragma once
// What the logind mock on the private system bus (with-private-logind.sh) holds.

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

namespace LogindMock {

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;  // what, who, why, mode

// The inhibitors held now (ListInhibitors); a test failure when the bus cannot be asked.
std::vector<Inhibitor> Inhibitors();
// The same, after waiting up to 2 s for the list to reach `expected` entries: logind drops a
// lock a moment after its descriptor closes.
std::vector<Inhibitor> InhibitorsOnceSettled(std::size_t expected);

}  // namespace LogindMock
