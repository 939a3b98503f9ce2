/*
 * Turns each name into an ICU sort key, a string of bytes, so that callers can sort by plain
 * string comparison.
 */
#include "serve/course/pages/name_order.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

std::vector<std::string> collation_keys(const std::vector<std::string>& names) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::getRoot(), status));
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const std::string& name : names) {
        // The status is set once, before the loop, so a list holds either sort keys throughout or
        // plain names throughout, never a mix that would not compare.
        if (U_FAILURE(status)) { // no collation data: the bytes' order, never a failed page
            keys.push_back(name);
            continue;
        }
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
        // Called without a buffer, getSortKey returns only the length it needs, its closing zero
        // byte included; the second call fills the string.
        std::string key(static_cast<std::size_t>(collator->getSortKey(text, nullptr, 0)), '\0');
        collator->getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()),
                             static_cast<std::int32_t>(key.size()));
        keys.push_back(std::move(key));
    }
    return keys;
}
