#pragma once
// Parsed cosmetic pack indexes by pack name. Stand-in until the cosmetics land: empty.

namespace state {

class CosmeticPackManager {};

}  // namespace state
