#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/: small inputs, each of a kind a
target should see, so that fuzzing starts from the formats' real shapes.
Run it again after changing it; the files are committed."""

import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
written = []


def seed(target, name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    written.append((target, name, len(data)))


# --- HTML Format --------------------------------------------------------------

def cf_html(markup, fragment=None):
    markup = markup.encode("utf-8") if isinstance(markup, str) else markup
    header_len = len("Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\n"
                     "StartFragment:0000000000\r\nEndFragment:0000000000\r\n")
    if fragment is None:
        start = markup.find(b"<!--StartFragment-->") + len(b"<!--StartFragment-->")
        end = markup.find(b"<!--EndFragment-->")
    else:
        start, end = fragment
    head = ("Version:0.9\r\nStartHTML:%010d\r\nEndHTML:%010d\r\n"
            "StartFragment:%010d\r\nEndFragment:%010d\r\n"
            % (header_len, header_len + len(markup), header_len + start, header_len + end))
    return head.encode() + markup


page = ("<html><body>\r\n<!--StartFragment--><b>bold</b> and <i>caf\u00e9</i>"
        "<!--EndFragment-->\r\n</body></html>")
seed("fuzz_cf_html", "browser", cf_html(page))
seed("fuzz_cf_html", "no_fragment_marks",
     cf_html("<html><body><p>one</p></body></html>", fragment=(12, 24)))


def loose_header(template, markup, fragment):
    """A header as other writers make it: other key spellings, blanks, LF ends,
    three-digit offsets. template has {sh} {eh} {sf} {ef}."""
    length = len(template.format(sh="000", eh="000", sf="000", ef="000").encode())
    sh, eh = length, length + len(markup.encode())
    return template.format(sh="%03d" % sh, eh="%03d" % eh, sf="%03d" % (sh + fragment[0]),
                           ef="%03d" % (sh + fragment[1])) + markup


seed("fuzz_cf_html", "short_header",
     loose_header("Version:1.0\nStartHTML:{sh}\nEndHTML:{eh}\nStartFragment:{sf}\nEndFragment:{ef}\n",
                  "<html>plain</html>\n", (6, 11)))
seed("fuzz_cf_html", "lower_case_keys_blanks",
     loose_header("version:0.9\r\nstarthtml: {sh} \r\nendhtml: {eh} \r\nstartfragment:{sf}\r\n"
                  "endfragment:{ef}\r\nSourceURL:https://example.org/\r\n", "<html>x<b>y</b>z</html>", (7, 15)))
seed("fuzz_cf_html", "end_past_the_bytes",
     "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000099999\r\n"
     "StartFragment:0000000105\r\nEndFragment:0000000110\r\n<p>cut</p>")
seed("fuzz_cf_html", "negative_and_huge",
     "StartHTML:-5\r\nEndHTML:9223372036854775807\r\nStartFragment:-1\r\nEndFragment:x\r\n<p>")
seed("fuzz_cf_html", "fragment_outside",
     "StartHTML:40\r\nEndHTML:52\r\nStartFragment:30\r\nEndFragment:99\r\n<p>inside</p>")
seed("fuzz_cf_html", "utf16le_payload", b"\xff\xfe" + "<p>\u00e9t\u00e9 \U0001F600</p>\0".encode("utf-16-le"))
seed("fuzz_cf_html", "utf16be_payload", b"\xfe\xff" + "<b>\u4e2d\u6587</b>".encode("utf-16-be"))
seed("fuzz_cf_html", "utf8_bom_nuls", b"\xef\xbb\xbf<p>text</p>\0\0\0")
seed("fuzz_cf_html", "marks_reversed",
     "<html><!--EndFragment--><body>a<!--StartFragment-->b</body></html>")
seed("fuzz_cf_html", "body_unclosed", "<HTML><BODY class=x>only the start")


# --- DIB and BMP --------------------------------------------------------------

def info_header(width, height, bits, compression=0, clr_used=0, size=40, masks=None):
    """A BITMAPINFOHEADER, or a V4/V5 header carrying masks (and zeros)."""
    image_size = 0
    h = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression,
                    image_size, 2835, 2835, clr_used, 0)
    if size > 40:
        r, g, b, a = masks or (0, 0, 0, 0)
        h += struct.pack("<IIII", r, g, b, a)
        h += b"sRGB"[::-1]  # colour space type
        h += bytes(size - len(h))
    return h


def rows(width, height, bits, row_bytes):
    stride = (width * bits + 31) // 32 * 4
    out = b""
    for y in range(height):
        r = row_bytes(y)
        out += r + bytes(stride - len(r))
    return out


def palette(colours):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)


dib_1bpp = info_header(9, 2, 1) + palette([(0, 0, 0), (255, 255, 255)]) + \
    rows(9, 2, 1, lambda y: bytes([0b10101010, 0b10000000]))
dib_4bpp = info_header(3, 2, 4, clr_used=3) + palette([(255, 0, 0), (0, 255, 0), (0, 0, 255)]) + \
    rows(3, 2, 4, lambda y: bytes([0x01, 0x2F]))  # index 15 lies past the palette
dib_8bpp_top_down = info_header(2, -2, 8, clr_used=2) + palette([(10, 20, 30), (200, 100, 50)]) + \
    rows(2, 2, 8, lambda y: bytes([y, 1 - y]))
dib_16bpp_555 = info_header(2, 1, 16) + rows(2, 1, 16, lambda y: struct.pack("<HH", 0x7C00, 0x03FF))
dib_16bpp_565 = info_header(2, 2, 16, compression=3) + struct.pack("<III", 0xF800, 0x07E0, 0x001F) + \
    rows(2, 2, 16, lambda y: struct.pack("<HH", 0xF800, 0x001F))
dib_24bpp = info_header(3, 1, 24) + rows(3, 1, 24, lambda y: bytes([0, 0, 255, 0, 255, 0, 255, 0, 0]))
dib_32bpp = info_header(2, 2, 32) + rows(2, 2, 32, lambda y: bytes([1, 2, 3, 4, 5, 6, 7, 8]))
dib_v5_alpha = info_header(2, 1, 32, compression=3, size=124,
                           masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)) + \
    rows(2, 1, 32, lambda y: bytes([255, 0, 0, 128, 0, 255, 0, 64]))
dib_v4_odd_masks = info_header(2, 1, 32, compression=3, size=108,
                               masks=(0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000)) + \
    rows(2, 1, 32, lambda y: struct.pack("<II", 0xC00003FF, 0x3FF00000))
# A writer that put the masks after a V5 header as if it were a 40-byte one.
dib_v5_masks_after = info_header(1, 1, 32, compression=3, size=124,
                                 masks=(0xFF0000, 0xFF00, 0xFF, 0)) + \
    struct.pack("<III", 0xFF0000, 0xFF00, 0xFF) + bytes([9, 8, 7, 0])

for name, dib in [("1bpp", dib_1bpp), ("4bpp_short_palette", dib_4bpp),
                  ("8bpp_top_down", dib_8bpp_top_down), ("16bpp_555", dib_16bpp_555),
                  ("16bpp_565_bitfields", dib_16bpp_565), ("24bpp", dib_24bpp),
                  ("32bpp", dib_32bpp), ("v5_alpha", dib_v5_alpha),
                  ("v4_10bit_masks", dib_v4_odd_masks), ("v5_masks_after_header", dib_v5_masks_after)]:
    seed("fuzz_dib", "dib_" + name, dib)
seed("fuzz_dib", "dib_truncated_pixels", dib_24bpp[:-2])
seed("fuzz_dib", "dib_huge_size_claim", info_header(65535, 65535, 32) + bytes(16))


def bmp_file(dib, info_bytes, gap=0):
    pixels = dib[info_bytes:]
    off = 14 + info_bytes + gap
    body = dib[:info_bytes] + bytes(gap) + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, off) + body


seed("fuzz_dib", "bmp_8bpp_gap", bmp_file(dib_8bpp_top_down, 40 + 8, gap=6))
seed("fuzz_dib", "bmp_24bpp", bmp_file(dib_24bpp, 40))
seed("fuzz_dib", "bmp_v5_alpha", bmp_file(dib_v5_alpha, 124))
seed("fuzz_dib", "bmp_offset_inside_header", b"BM" + struct.pack("<IHHI", 0, 0, 0, 20) + dib_32bpp)


# --- CF_HDROP -----------------------------------------------------------------

def dropfiles(paths, wide=True, offset=20, end=True):
    head = struct.pack("<IiiII", offset, 0, 0, 0, 1 if wide else 0)
    enc = "utf-16-le" if wide else "utf-8"
    nul = b"\0\0" if wide else b"\0"
    body = b"".join(p.encode(enc) + nul for p in paths) + (nul if end else b"")
    return head + bytes(offset - 20) + body


seed("fuzz_dropfiles", "wide_two", dropfiles(["/home/ann/report.odt", "/tmp/caf\u00e9 \U0001F4C4.png"]))
seed("fuzz_dropfiles", "ansi_two", dropfiles(["/srv/a.txt", "/srv/\u00fcber.txt"], wide=False))
seed("fuzz_dropfiles", "wide_offset_gap", dropfiles(["C:\\Users\\x\\file.txt"], offset=28))
seed("fuzz_dropfiles", "wide_unterminated", dropfiles(["/a", "/unterminated"], end=False)[:-2])
seed("fuzz_dropfiles", "offset_outside", struct.pack("<IiiII", 4096, 0, 0, 0, 1) + "/x".encode("utf-16-le"))
seed("fuzz_dropfiles", "odd_length", dropfiles(["/odd"])[:-1])
seed("fuzz_dropfiles", "long_path", dropfiles(["/" + "d" * 1100]))
seed("fuzz_dropfiles", "path_lines", "/home/ann/one.txt\n/home/ann/two words.txt\n\n/\u00e9\n")


# --- settings.ini -------------------------------------------------------------

seed("fuzz_ini", "settings_crlf_bom",
     b"\xef\xbb\xbf; written by the program\r\n[Settings]\r\nWidth=800\r\nHeight = 0x258 \r\n"
     b"Language=\"de\"\r\n\r\n[Hotkeys]\r\nShow=0x00020056\r\nEnabled=1\r\n")
seed("fuzz_ini", "hand_edited_lf",
     "# comment\nstray=before any section\n[settings]\n  width =  -12  \nWIDTH=99\nname='quoted value'\n"
     "no equals sign\n[Settings]\nlater=1\n[Empty]\n")
seed("fuzz_ini", "last_line_without_end", "[a]\r\nk=1\r\n[b]\r\nx=+7")
seed("fuzz_ini", "integers",
     "[n]\nbig=2147483648\nsmall=-2147483648\nhex=0xFFFFFFFF\nlonghex=0x100000000\n"
     "zeros=0000000000000000000000007\nplus=+3\nspace=1 2\nempty=\nyes=yes\nbare=0x\n")
seed("fuzz_ini", "damaged",
     b"[Sett\xffings]\r\nWi\xc3dth=1\r\n\r\r\n[unclosed\nk=v\n=no name\n[\xe2\x82\xac]\n\xe2\x82\xac=euro\n")
seed("fuzz_ini", "write_new_section", b"[Settings]\nWidth=1\n\0Window\nLeft\n-40")
seed("fuzz_ini", "write_existing_key", b"[Settings]\r\nwidth = 800 ; comment\r\n\0settings\nWIDTH\n\"1024\"")
seed("fuzz_ini", "write_line_breaks", b"[a]\nk=1\0a\nk\nfirst\r\nsecond\rthird")
seed("fuzz_ini", "empty_write", b"\0s\nk\nv")
seed("fuzz_ini", "paste_keys",
     "[paste]\r\n; window class = keys\r\nxterm = shift+insert\r\nEmacs=Ctrl+V\r\nXTERM=ctrl+shift+v\r\n"
     "sakura ctrl+shift+v\r\n=ctrl+v\r\nkitty=ctrl+alt+v\r\nst-256color= shift + ctrl + v \r\n[paste]\r\nfoot=ctrl+v\r\n")


# --- transl.dt ----------------------------------------------------------------

def transl(languages, texts, eol="\n"):
    """languages: [(name, code)], texts: [[text in each language]]."""
    lines = [str(len(languages))]
    lines += [n for n, _ in languages]
    lines += [c for _, c in languages]
    for t in texts:
        lines += t
    return eol.join(lines) + eol


langs = [("English", "en"), ("Deutsch", "de"), ("Fran\u00e7ais", "fr")]
texts = [["Add Category", "Kategorie hinzuf\u00fcgen", "Ajouter une cat\u00e9gorie"],
         ["Delete %d clips?", "%d Clips l\u00f6schen?", ""],
         ["Cannot open %s: %s", "%s kann nicht ge\u00f6ffnet werden: %s", "Impossible d'ouvrir %s : %s"]]
seed("fuzz_translation", "three_languages", transl(langs, texts))
seed("fuzz_translation", "bom_crlf_stored_fr",
     b"\xef\xbb\xbf" + transl(langs, texts, "\r\n").encode() + b"\0FR\0\x07Add Category\nCannot open %s: %s\nx%dy")
seed("fuzz_translation", "cr_only_system_de", transl(langs, texts, "\r").encode() + b"\0\0\x07Delete %d clips?\n3")
seed("fuzz_translation", "cut_short", transl(langs, texts)[:40])
seed("fuzz_translation", "absurd_count", "2147483647\nEnglish\nen\n")
seed("fuzz_translation", "not_a_number", " three\nEnglish\nen\n")
seed("fuzz_translation", "stored_not_a_string", transl(langs, texts).encode() + b"\0\x01\0\x0c")
seed("fuzz_translation", "usual_codes",
     transl([("English", "en"), ("\u65e5\u672c\u8a9e", "jp"), ("Portugu\u00eas", "pt"), ("Portugu\u00eas (Brasil)", "pt_BR")],
            [["Add Category", "\u30ab\u30c6\u30b4\u30ea\u3092\u8ffd\u52a0", "Adicionar categoria", "Adicionar categoria"]]
            ).encode() + b"\0ja_JP.UTF-8\0\x16Add Category")
seed("fuzz_translation", "format_args", b"1\nEnglish\nen\n\0en\0\x00%s and %d and %x\n%s\n%d%%s")


# --- X11 clipboard targets ----------------------------------------------------

def offer(targets, payloads):
    return ("\n".join(targets) + "\n\n").encode() + b"\x1e".join(
        p.encode() if isinstance(p, str) else p for p in payloads)


seed("fuzz_clipboard_targets", "browser",
     offer(["TIMESTAMP", "TARGETS", "MULTIPLE", "text/html", "text/_moz_htmlcontext", "UTF8_STRING",
            "COMPOUND_TEXT", "TEXT", "STRING", "text/plain;charset=utf-8", "text/plain"],
           ["", "", "", "<b>caf\u00e9</b>", "", "caf\u00e9", "caf\xe9", "caf\u00e9", b"caf\xe9",
            "caf\u00e9", b"caf\xe9"]))
seed("fuzz_clipboard_targets", "password_manager",
     offer(["x-kde-passwordManagerHint", "UTF8_STRING", "text/plain"], [" secret\n", "hunter2", "hunter2"]))
seed("fuzz_clipboard_targets", "exclude_from_history",
     offer(["CanIncludeInClipboardHistory", "text/plain;charset=utf-16", "image/png"],
           [b"\0\0\0\0", "\ufeffsecret".encode("utf-16-le"), b"\x89PNG\r\n\x1a\n"]))
seed("fuzz_clipboard_targets", "viewer_ignore",
     offer(["Clipboard Viewer Ignore", "UTF8_STRING"], ["", "ignored"]))
seed("fuzz_clipboard_targets", "file_manager",
     offer(["x-special/gnome-copied-files", "text/uri-list", "text/plain"],
           ["copy\nfile:///home/ann/a%20b.txt", "# copied\r\nfile:///home/ann/a%20b.txt\r\n"
            "file://localhost/tmp/%C3%A9.png\r\nhttps://example.org/x\r\nfile:relative\r\n", "/home/ann/a b.txt"]))
seed("fuzz_clipboard_targets", "images",
     offer(["image/bmp", "image/jpeg", "image/svg+xml", "text/richtext", "application/rtf"],
           [b"BM", b"\xff\xd8\xff", "<svg/>", "{\\rtf1 x}", "{\\rtf1 y}"]))
seed("fuzz_clipboard_targets", "text_utf16be", offer(["TEXT", "text/plain;charset=UTF-16BE"],
                                                       ["t\u00e9xt", "\u00e9\U0001F600".encode("utf-16-be") + b"\x00"]))
seed("fuzz_clipboard_targets", "uri_list_only",
     b"\n\n/home/ann/notes.txt\n/tmp/100% done\n#not a comment here\nfile:///etc/hosts\n")


# --- the preview pane's view of a stored clip -------------------------------
# The first byte sets the excerpt's limits (low six bits: characters; the
# top two: characters a line).

seed("fuzz_preview_document", "browser", b"\x45" + cf_html(page))
seed("fuzz_preview_document", "offsets_105_300",
     b"\xff" + b"Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000300\r\n"
     b"StartFragment:0000000141\r\nEndFragment:0000000264\r\n" + b"<html>" + b"x" * 150)
seed("fuzz_preview_document", "minus_and_no_digits",
     b"\x10StartHTML:-12\r\nEndHTML:\r\n<p>\xe9t\xe9</p>")
seed("fuzz_preview_document", "long_lines_surrogates",
     b"\x83" + ("a" * 40 + "\U0001F600" * 10 + "\r\n\r" + "b" * 70 + "\n").encode("utf-8"))
seed("fuzz_preview_document", "capital_html_tag", b"\x7f  <HTML><BODY>  <b>x</b></BODY></HTML>  ")
seed("fuzz_preview_document", "html_as_text",
     b"\x3f<p>one</p><TABLE><tr><td>a<td title=\"x>y\">b &amp; c &#x1F600;&#0;</table><pre>x\r\n  y</pre>"
     b"<br><br><br><script>z</script><!-- c --> &nbsp; 1 < 2")
seed("fuzz_preview_document", "doctype_and_prefetch_on",
     b"\x20 <!doctype HTML PUBLIC \"a>b\"><html><head><meta http-equiv=\"x-dns-prefetch-control\" content=\"on\">"
     b"</head><body><a href=\"http://example.test/\">x</a></body></html>")
seed("fuzz_preview_document", "comments_before_doctype",
     b"\x20<?xml version=\"1.0\"?>\n<!-- a --> <!--><!---!><!----!><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\">"
     b"<html><head><meta http-equiv=\"x-dns-prefetch-control\" content=\"off\"></head><body>x</body></html>")

# --- Rich Text Format -----------------------------------------------------------

seed("fuzz_rtf", "styled",
     "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman Times;}}"
     "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
     "{\\*\\generator Writer;}\\pard\\qc\\li720\\sa200\\sl276\\slmult1 \\f1\\fs28\\b Bold\\b0  "
     "\\i it\\i0  \\ul u\\ulnone  \\cf1 red\\cf0  \\highlight2 hi\\highlight0  x\\super 2\\nosupersub"
     "\\par\\pard caf\\'e9 \\u8364?\\uc2\\u20320\\'a1\\'a1 \\lquote q\\rquote\\emdash\\~\\_\\-\\tab end\\line x}")
seed("fuzz_rtf", "table",
     "{\\rtf1\\trowd\\trgaph108\\cellx1500\\cellx3000\\pard\\intbl a1\\cell b1\\cell\\row"
     "\\trowd\\cellx1500\\cellx3000\\clmgf\\pard\\intbl a2\\cell\\cell c\\cell\\row\\pard after\\par}")
seed("fuzz_rtf", "lists_fields",
     "{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc23}}}{\\listtext\\'b7\\tab}one\\par"
     "{\\pntext\\f0 2.\\tab}{\\*\\pn\\pnlvlbody\\pndec}two\\par"
     "{\\field{\\*\\fldinst{HYPERLINK \"https://example.org/\"}}{\\fldrslt{\\ul link}}}}")
seed("fuzz_rtf", "east_asian",
     b"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fnil\\fcharset128 MS Mincho;}{\\f1\\fcharset204 Arial;}"
     b"{\\f2\\fcharset134 SimSun;}}\\f0 \\'93\\'fa\\'96\\'7b\\f1  \\'cf\\'f0\\f2  \\'d6\\'d0 \\'8}")
seed("fuzz_rtf", "picture_bin",
     b"{\\rtf1 a{\\pict\\pngblip\\picw1\\pich1\\picwgoal15\\pichgoal15 "
     b"89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005"
     b"0001ff5ba3a2b00000000049454e44ae426082}{\\pict\\jpegblip\\bin4 \xff\xd8\xff\xd9}"
     b"{\\pict\\wmetafile8 0100}b\\bin2 {}c}")
seed("fuzz_rtf", "colour_index_at_table_size",
     "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}{\\colortbl;\\red0\\green0\\blue255;}"
     "\\cf2 a\\cb2 b\\highlight2 c\\chcbpat2 d{\\colortbl;}\\cf1 e\\cb1 f}")
seed("fuzz_rtf", "colour_index_past_a_lone_entry", "{\\rtf1{\\colortbl;}\\cf1 a\\cb1 b}")
seed("fuzz_rtf", "hostile", b"{\\rtf1 {{{{{{\\*}}}}}} \\u-99999999999 \\fs-5 \\'z \\uc9999 xx}}}}{{{")

# What makes the layout slow, past its bounds; fuzzing grows them further.
bombs = {
    "tab_bomb": "{\\rtf1\\pard\\tx2147483647 x" + "\\tab" * 2000 + "}",
    "run_without_breaks": "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}" + "\\f0 x\\f1 y" * 800 + "}",
    "stacked_marks": "{\\rtf1 a" + "\\u769?" * 1000 + " b}",
    "cells_in_a_row": "{\\rtf1\\trowd\\cellx100\\pard\\intbl " + "x\\cell " * 1000 + "\\row}",
    "rows": "{\\rtf1\\trowd\\cellx100\\cellx200" + "\\intbl a\\cell b\\cell\\row" * 300 + "}",
    "largest_font": "{\\rtf1\\fs3200 " + "x " * 1000 + "}",
    "pictures": "{\\rtf1 " + "{\\pict\\pngblip 89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                "0000000d4944415478da63f8cfc0f01f00050001ff5ba3a2b00000000049454e44ae426082}" * 50 + "}",
}
for name, rtf in bombs.items():
    seed("fuzz_rtf", name, rtf)

# --- Other machines' outbox files ------------------------------------------------
sync_header = '{"stashwell-sync":1,"device":"desk","instance":"0123456789abcdef0123456789abcdef","segment":"1","written":"5"}\n'
seed("fuzz_sync_file", "records",
     sync_header
     + '{"op":"set","cat":"Default Category","clip":"desk:1","t":"1048576","content":{"kind":2,"text":"x","html":"<b>x</b>","html_raw":"AP8=","created":"2026-12-14 10:00:00"},"order":"1048576","title":"t","pinned":true,"hotkey":{"mods":2,"vk":49,"text":"Ctrl+1"}}\n'
     + '{"op":"delete","cat":"Default Category","clip":"laptop:3","t":"2097152"}\n'
     + '{"op":"clear","cat":"Work","t":"3145728","upto":{"desk":"1","laptop":"7"}}\n')
seed("fuzz_sync_file", "newer", sync_header.replace('"stashwell-sync":1', '"stashwell-sync":2'))
seed("fuzz_sync_file", "header_only", sync_header)

# --- The update server's version file -----------------------------------------

digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
seed("fuzz_version_file", "optional", "25/24\r\n")
seed("fuzz_version_file", "with_digest", "25/25\r\nsha256=" + digest + "\r\nignored\r\n")
seed("fuzz_version_file", "bom_lf_upper_digest", b"\xef\xbb\xbf103/20\nsha256=" + digest.upper().encode())
seed("fuzz_version_file", "not_numbers", "2.5/2.4\r\n")
seed("fuzz_version_file", "no_slash", "25")
seed("fuzz_version_file", "html_page", "<html><body>25/24</body></html>\r\n")
seed("fuzz_version_file", "overflow_cr", "99999999999/1\rsha256=" + digest[:63])
seed("fuzz_version_file", "deb_package",
     "25/24\r\nsha256=" + digest + "\r\ndeb=https://example.org/p/stashwell_2.5_amd64.deb\r\ndeb-sha256=" + digest + "\r\n")
seed("fuzz_version_file", "deb_refused",
     "25/24\ndeb = http://example.org/s.deb\nDEB-SHA256=" + digest.upper() + "\nrpm https://x\nrpm-sha256=" + digest[:63])

# --- Commands on the instance socket -------------------------------------------

def command(name, text=b"", id=0, category=b"", limit=-1, json=0, format=b"", input=b""):
    def field(b):
        return struct.pack(">I", len(b)) + b
    body = (field(name) + field(text) + struct.pack(">q", id) + field(category) + struct.pack(">q", limit)
            + bytes([json]) + field(format) + struct.pack(">Q", len(input)) + input)
    return b"stashwell-command 1\n" + struct.pack(">Q", len(body)) + body


def reply(status, error=b"", out=b""):
    return (b"stashwell-reply 1\n" + bytes([status]) + struct.pack(">I", len(error)) + error
            + struct.pack(">Q", len(out)) + out)


seed("fuzz_command_request", "show", b"show\n")
seed("fuzz_command_request", "list_json", command(b"list", category=b"Work", limit=20, json=1))
seed("fuzz_command_request", "search_utf8", command(b"search", text="caf\u00e9 \U0001F600".encode()))
seed("fuzz_command_request", "get_files", command(b"get", id=42, format=b"files"))
seed("fuzz_command_request", "paste_newest", command(b"paste"))
seed("fuzz_command_request", "add_binary", command(b"add", format=b"image", input=b"\x89PNG\r\n\x1a\n\x00\xff"))
seed("fuzz_command_request", "pin_bad_utf8", command(b"pin", id=1, category=b"\xed\xa0\x80"))
seed("fuzz_command_request", "gigabyte_head", b"stashwell-command 1\n" + struct.pack(">Q", 1 << 30))
seed("fuzz_command_request", "field_past_end", b"stashwell-command 1\n" + struct.pack(">Q", 12)
     + struct.pack(">I", 1000) + b"list" + b"\x00" * 4)
seed("fuzz_command_request", "reply_listing", reply(0, out=b"7\tseven\n3\tthree\n"))
seed("fuzz_command_request", "reply_error", reply(1, error=b"there is no clip 5"))
seed("fuzz_command_request", "caption_controls", "a\tb\r\nc\x1b\u2028\"\\".encode("utf-16-le") + b"\x00\xd8x\x00")

# The picture of each: a width byte before the RTF (0x32: 434 pixels); the
# bombs at the narrowest and the widest.
for target, name, _ in list(written):
    if target == "fuzz_rtf":
        with open(os.path.join(root, target, name), "rb") as f:
            rtf = f.read()
        if name in bombs:
            seed("fuzz_rtf_render", name + "_narrow", b"\x00" + rtf)
            seed("fuzz_rtf_render", name + "_wide", b"\xff" + rtf)
        else:
            seed("fuzz_rtf_render", name, b"\x32" + rtf)

# The words of a clip's markup: a byte for the form, then the markup (0 the
# "HTML Format" bytes, 1 RTF, 2 HTML read as far as a caption needs).
for target, name, _ in list(written):
    if target in ("fuzz_cf_html", "fuzz_rtf"):
        with open(os.path.join(root, target, name), "rb") as f:
            markup = f.read()
        seed("fuzz_markup_text", target[5:] + "_" + name, (b"\x00" if target == "fuzz_cf_html" else b"\x01") + markup)
seed("fuzz_markup_text", "html_blocks",
     b"\x02<h1>T</h1><p>a &amp; b<br><ul><li>one<li>two</ul><table><tr><td>c<td>d</table>"
     b"<pre>\n  kept\n</pre><script>x<y</script><style>p{}</style><!-- c --><a href='>'>l</a> &#x1F600;&bogus;")
seed("fuzz_markup_text", "html_nested", b"\x02" + b"<b><span>" * 3000 + b"deep" + b"</div>" * 50)
seed("fuzz_markup_text", "html_unterminated", b"\x00<p title=\"never closed>text<!-- open <script>more")

for target in sorted({t for t, _, _ in written}):
    sizes = [size for t, _, size in written if t == target]
    print("%-24s %2d seeds, %5d bytes" % (target, len(sizes), sum(sizes)))
