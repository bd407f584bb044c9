#pragma once
// A check box's three states, as every tree of the program shows them: a library, folder or
// row is Mixed when some, not all, of what it holds is chosen. The selection's trees and the
// folder browser share the one type, so a window maps it to its toolkit in one place.

#include <cstdint>

enum class TCheckState : uint8_t { Unchecked = 0, Mixed = 1, Checked = 2 };
