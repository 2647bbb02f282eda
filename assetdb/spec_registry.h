// The spec registry that an open database link carries. It holds nothing yet:
// the link creates it on open and destroys it on close.
#pragma once

class GZSpecFactory {
public:
    GZSpecFactory() = default;
    GZSpecFactory(const GZSpecFactory&) = delete;
    GZSpecFactory& operator=(const GZSpecFactory&) = delete;
};
