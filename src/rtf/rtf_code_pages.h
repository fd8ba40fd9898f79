#pragma once

// The code pages RTF names, by \fcharset or by number, as the names the
// text decoders know.

namespace rtf::internal {

// The Windows code page of a font's \fcharset; 0 for the document's own.
int codePageOfCharset(int charset);

// The decoder name of a code page; Windows-1252 for one we do not know.
const char *codecName(int codePage);

} // namespace rtf::internal
