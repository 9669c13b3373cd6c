"""Detection and reversible replacement of personal data in free text.

Everything here is pure: no files, no network, no clock. The web layer in
main.py owns the sessions and hands them in.

Detected kinds and their placeholders:

    EMAIL   e-mail addresses                       <EMAIL_1>
    PHONE   international and national numbers     <PHONE_1>
    IBAN    bank accounts (mod-97 checked)         <IBAN_1>
    IP      IPv4 (valid octets) and IPv6           <IP_1>
    URL     http://, https:// and www. addresses   <URL_1>
    PERSON  names after a title (Dr. Jane Doe)     <PERSON_1>

Within one session a value always gets the same placeholder, so text sent in
several pieces stays consistent and can be turned back as a whole.
"""

from __future__ import annotations

import ipaddress
import re
from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional

__all__ = [
    "Match",
    "Session",
    "detect",
    "pseudonymize",
    "depseudonymize",
    "iban_is_valid",
]


@dataclass(frozen=True)
class Match:
    start: int
    end: int
    kind: str
    value: str


@dataclass
class Session:
    """Two-way table between original values and placeholders."""

    by_value: Dict[str, str] = field(default_factory=dict)
    by_placeholder: Dict[str, str] = field(default_factory=dict)
    counters: Dict[str, int] = field(default_factory=dict)

    def placeholder_for(self, kind: str, value: str) -> str:
        key = f"{kind}\0{value}"
        existing = self.by_value.get(key)
        if existing is not None:
            return existing
        n = self.counters.get(kind, 0) + 1
        self.counters[kind] = n
        placeholder = f"<{kind}_{n}>"
        self.by_value[key] = placeholder
        self.by_placeholder[placeholder] = value
        return placeholder


# --- e-mail -----------------------------------------------------------------

_EMAIL_RE = re.compile(
    r"(?<![\w.%+-])"
    r"[A-Za-z0-9](?:[A-Za-z0-9._%+-]{0,63})"
    r"@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63}"
    r"(?![\w-])"
)


def _emails(text: str) -> Iterator[Match]:
    for m in _EMAIL_RE.finditer(text):
        yield Match(m.start(), m.end(), "EMAIL", m.group())


# --- URLs -------------------------------------------------------------------

_URL_RE = re.compile(r"(?<![\w@.])(?:https?://|www\.)[^\s<>\"'`]+", re.IGNORECASE)
_URL_TRAILING = ".,;:!?'\")]}>"


def _urls(text: str) -> Iterator[Match]:
    for m in _URL_RE.finditer(text):
        url = m.group()
        # Sentence punctuation after a link is not part of it; a closing
        # bracket is, when the link itself opened one (wiki-style paths).
        while url and url[-1] in _URL_TRAILING:
            closer = url[-1]
            opener = {")": "(", "]": "[", "}": "{"}.get(closer)
            if opener and url.count(opener) >= url.count(closer):
                break
            url = url[:-1]
        if url.lower() in ("http://", "https://", "www."):
            continue
        yield Match(m.start(), m.start() + len(url), "URL", url)


# --- IBAN -------------------------------------------------------------------

# Lengths of the IBANs of the countries most likely to show up; other
# countries are accepted with any length from 15 to 34.
_IBAN_LENGTHS = {
    "AD": 24, "AT": 20, "BE": 16, "BG": 22, "CH": 21, "CY": 28, "CZ": 24,
    "DE": 22, "DK": 18, "EE": 20, "ES": 24, "FI": 18, "FR": 27, "GB": 22,
    "GR": 27, "HR": 21, "HU": 28, "IE": 22, "IS": 26, "IT": 27, "LI": 21,
    "LT": 20, "LU": 20, "LV": 21, "MC": 27, "MT": 31, "NL": 18, "NO": 15,
    "PL": 28, "PT": 25, "RO": 24, "SE": 24, "SI": 19, "SK": 24, "SM": 27,
    "TR": 26,
}

_IBAN_RE = re.compile(
    r"(?<![A-Za-z0-9])[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?(?![A-Za-z0-9])"
)


def iban_is_valid(candidate: str) -> bool:
    """True for a well-formed IBAN (spaces allowed) with a correct checksum."""
    compact = candidate.replace(" ", "").upper()
    if not re.fullmatch(r"[A-Z]{2}\d{2}[A-Z0-9]{11,30}", compact):
        return False
    expected = _IBAN_LENGTHS.get(compact[:2])
    if expected is not None and len(compact) != expected:
        return False
    rearranged = compact[4:] + compact[:4]
    digits = "".join(str(int(ch, 36)) for ch in rearranged)
    return int(digits) % 97 == 1


def _ibans(text: str) -> Iterator[Match]:
    for m in _IBAN_RE.finditer(text):
        # The pattern may run on into a following all-caps word; drop groups
        # from the end until what is left checks out.
        value = m.group()
        while value:
            if iban_is_valid(value):
                yield Match(m.start(), m.start() + len(value), "IBAN", value)
                break
            cut = value.rfind(" ")
            if cut < 0:
                # Shaped like an account number but not a valid one (a typo,
                # say). Claim the span anyway so that no other detector
                # replaces a piece of it; detect() drops it afterwards.
                yield Match(m.start(), m.end(), _NOTHING, m.group())
                break
            value = value[:cut]


# --- IP addresses -----------------------------------------------------------

_OCTET = r"(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)"
_IPV4_RE = re.compile(rf"(?<![\w.]){_OCTET}(?:\.{_OCTET}){{3}}(?![\w]|\.\d)")
_IPV6_CANDIDATE_RE = re.compile(
    r"(?<![\w:.])(?:[0-9A-Fa-f]{0,4}:){2,7}(?:(?:\d{1,3}\.){3}\d{1,3}|[0-9A-Fa-f]{0,4})(?![\w:])"
)


def _ips(text: str) -> Iterator[Match]:
    for m in _IPV4_RE.finditer(text):
        yield Match(m.start(), m.end(), "IP", m.group())
    for m in _IPV6_CANDIDATE_RE.finditer(text):
        value = m.group()
        # Scope operators in code ("a::b", "dead::beef") parse as addresses
        # too; real ones in text practically always contain a decimal digit.
        if not re.search(r"\d", value):
            continue
        # A colon right after an address ("at 2001:db8::1: it failed") is
        # punctuation unless the address needs it to be valid.
        for candidate in (value, value[:-1] if value.endswith(":") else None):
            if candidate and _is_ipv6(candidate):
                yield Match(m.start(), m.start() + len(candidate), "IP", candidate)
                break


def _is_ipv6(value: str) -> bool:
    try:
        ipaddress.IPv6Address(value)
    except ValueError:
        return False
    return True


# --- phone numbers ----------------------------------------------------------

# Each alternative is written so that a run of digits can be split into
# groups in one way only: ambiguous patterns backtrack exponentially on long
# digit runs.
_PHONE_RE = re.compile(
    r"(?<![\w,@/+-])(?<!\d\.)"
    r"(?:"
    # +49 30 1234567, +1 (555) 123-4567, 0044 20 7946 0958, +49 (0)30 123456
    r"(?:\+|00)[1-9]\d*(?:[ .-]?\(\d{1,5}\)\d*|[ .-]\d+){0,6}"
    # 030 1234567, 030/1234567, 0170-1234567, (030) 123456, 01 23 45 67 89
    r"|(?:\(0[1-9]\d{0,4}\)[ .-]?\d+|0[1-9]\d*)(?:[ ./-]\d+){0,5}"
    # (555) 123-4567, 555-123-4567, 555.123.4567
    r"|(?:\([2-9]\d{2}\)[ .-]?|[2-9]\d{2}[ .-])\d{3}[ .-]\d{4}"
    r")"
    r"(?![\w@]|[.,/:-]?\d)"
)
_DATE_RE = re.compile(r"\d{1,4}([./-])\d{1,2}\1\d{1,4}")


def _phones(text: str) -> Iterator[Match]:
    for m in _PHONE_RE.finditer(text):
        value = m.group()
        digits = sum(ch.isdigit() for ch in value)
        if not 7 <= digits <= 15:
            continue
        if _DATE_RE.fullmatch(value):
            continue
        yield Match(m.start(), m.end(), "PHONE", value)


# --- person names -----------------------------------------------------------

# Only names introduced by a title are taken: without a dictionary or a
# language model that is the one case where a capitalised word is reliably a
# name. The title itself stays in the text ("Dr. <PERSON_1>").
_TITLE_RE = re.compile(
    r"\b(?:Mr|Mrs|Ms|Mx|Miss|Dr|Prof|Herr|Frau|Mme|Mlle|Sr|Sra)\.?"
    r"((?:[ \t]+[^\W\d_][\w'’-]*){1,3})"
)
_NAME_STOPWORDS = {"And", "Or", "The", "But", "Und", "Oder", "Der", "Die", "Das"}


def _persons(text: str) -> Iterator[Match]:
    for m in _TITLE_RE.finditer(text):
        words = m.group(1)
        pos = m.start(1)
        end = None
        for w in re.finditer(r"\S+", words):
            word = w.group()
            if not word[0].isupper() or word in _NAME_STOPWORDS:
                break
            if word.endswith(("'s", "’s")):  # possessive: "Dr. Lee's office"
                end = pos + w.end() - 2
                break
            end = pos + w.end()
        if end is None:
            continue
        start = pos + (len(words) - len(words.lstrip()))
        yield Match(start, end, "PERSON", text[start:end])


# --- putting it together ----------------------------------------------------

_NOTHING = ""  # kind of a span that blocks others but is left as it is

_DETECTORS = (_urls, _emails, _ibans, _ips, _phones, _persons)


def detect(text: str) -> List[Match]:
    """All personal data in text, in order, without overlaps.

    Where two findings overlap, the longer one wins; between equally long
    ones the earlier, and then the one from the detector listed first above
    (so an address inside a link is replaced as part of the link).
    """
    candidates = [
        (-(m.end - m.start), m.start, rank, m)
        for rank, detector in enumerate(_DETECTORS)
        for m in detector(text)
    ]
    candidates.sort(key=lambda c: c[:3])
    taken: List[Match] = []
    used = bytearray(len(text))  # 1 where a taken finding lies
    for _, _, _, m in candidates:
        if used.find(1, m.start, m.end) < 0:
            used[m.start:m.end] = b"\x01" * (m.end - m.start)
            taken.append(m)
    return sorted((m for m in taken if m.kind != _NOTHING), key=lambda m: m.start)


def pseudonymize(text: str, session: Session) -> tuple[str, Dict[str, str]]:
    """Replaces personal data with placeholders.

    Returns the new text and the mapping placeholder -> original for the
    placeholders that occur in it. The session is updated in place.
    """
    out: List[str] = []
    mapping: Dict[str, str] = {}
    pos = 0
    for m in detect(text):
        placeholder = session.placeholder_for(m.kind, m.value)
        mapping[placeholder] = m.value
        out.append(text[pos:m.start])
        out.append(placeholder)
        pos = m.end
    out.append(text[pos:])
    return "".join(out), mapping


_PLACEHOLDER_RE = re.compile(r"<[A-Z]+_\d+>")


def depseudonymize(text: str, session: Optional[Session]) -> str:
    """Puts the originals back for every placeholder the session knows.

    Placeholders the session did not hand out are left as they are.
    """
    if session is None:
        return text
    return _PLACEHOLDER_RE.sub(lambda m: session.by_placeholder.get(m.group(), m.group()), text)
