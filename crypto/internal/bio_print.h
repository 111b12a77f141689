// SPDX-License-Identifier: Apache-2.0
/*
 * The formatter's growable mode, for callers that hand the whole text to a
 * stream in one write. BIO_snprintf and BIO_vsnprintf are the fixed-buffer
 * mode of the same engine. A stream printer is then:
 *
 *     kvd::PrintBuffer text;
 *     if (!kvd::format_to_buffer(text, format, args))
 *         return -1;
 *     return BIO_write(bio, text.data(), static_cast<int>(text.size()));
 */
#ifndef KVD_INTERNAL_BIO_PRINT_H
#define KVD_INTERNAL_BIO_PRINT_H

#include <cstdarg>
#include <cstddef>

namespace kvd {

/*
 * Formatted text that starts in an inline buffer (so it lives on the
 * caller's stack) and moves to a heap block when that fills. Always
 * terminated once formatting succeeded.
 */
class PrintBuffer {
public:
    static constexpr size_t kStackSize = 2048;
    static constexpr size_t kGrowStep = 1024;

    PrintBuffer() { stack_[0] = '\0'; }
    PrintBuffer(const PrintBuffer &) = delete;
    PrintBuffer &operator=(const PrintBuffer &) = delete;
    ~PrintBuffer();

    const char *data() const { return heap_ != nullptr ? heap_ : stack_; }
    /* Characters without the terminator; never above INT_MAX. */
    size_t size() const { return len_; }
    bool on_heap() const { return heap_ != nullptr; }

private:
    friend struct PrintSink;
    friend bool format_to_buffer(PrintBuffer &out, const char *format, va_list args);
    char stack_[kStackSize];
    char *heap_ = nullptr;
    size_t len_ = 0;
};

/*
 * Formats into out (which must be fresh). false when formatting failed: an
 * unprintable floating-point value, output above 2^31 - 1025 bytes, or an
 * allocation failure (which raises BIO "malloc failure"); out is then empty.
 */
[[nodiscard]] bool format_to_buffer(PrintBuffer &out, const char *format, va_list args);

} // namespace kvd

#endif
