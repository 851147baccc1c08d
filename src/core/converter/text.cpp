/*
 * Provides the single instantiation that the header's `extern template` declaration relies on.
 */
#include "converter/text.hpp"

namespace quarnel {

template class TextConverter<ByteBuffer*>;

}  // namespace quarnel
