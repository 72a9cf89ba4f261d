// SPDX-License-Identifier: GPL-3.0-or-later
// Small text functions on UTF-16 text, including the field extractor applied to the
// recognition service's answers. Positions count UTF-16 code units from 1; 0 means none.
#pragma once
#include <string>

std::u16string Trim(const std::u16string& S);
std::u16string AnsiLowerCase(const std::u16string& S);
int PosEx(const std::u16string& SubStr, const std::u16string& S, int Offset = 1);
int PosNew(const std::u16string& SubStr, const std::u16string& S, int Offset, bool CaseSensitive);
// Trimmed text between StartTag and the first EndTag after it, the StartTag being searched from
// the first character of Marker when Marker is given. Letter case of the markers is ignored.
// EndPos is set to the position just after the closing marker (its length when that is missing).
std::u16string GetValue(const std::u16string& Marker, const std::u16string& InStr,
                        const std::u16string& StartTag, const std::u16string& EndTag, int& EndPos);

// The text with XML's character references resolved: the five named entities (&amp; &lt; &gt;
// &quot; &apos;) and numeric ones (&#38; &#x26;). Anything else that starts with "&" is kept as
// it stands. Service answers are XML, so a name such as "Simon & Garfunkel" arrives escaped.
std::u16string DecodeXmlEntities(const std::u16string& S);
