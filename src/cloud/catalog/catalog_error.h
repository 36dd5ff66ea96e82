// CatalogError: the two failures of every catalog read. No detail of the
// underlying failure is kept; the texts are fixed.
#pragma once

#include <expected>
#include <string_view>

namespace quenmarrow::cloud::catalog {

enum class CatalogError { Refused, Unavailable };

std::string_view display_text(CatalogError error);

template <class T>
using CatalogResult = std::expected<T, CatalogError>;

inline std::unexpected<CatalogError> catalog_fail(CatalogError error) { return std::unexpected(error); }

}  // namespace quenmarrow::cloud::catalog
