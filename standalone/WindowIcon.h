#pragma once

#include <cstddef>

/** Orvane's icon as a 128 x 128 PNG file, drawn from packaging/orvane.svg by the build. */
namespace orvane::window_icon
{
extern const unsigned char png[];
extern const std::size_t pngSize;
} // namespace orvane::window_icon
