import pytest

from pseudonymizer import Session, depseudonymize, detect, iban_is_valid, pseudonymize

FOUND = [
    # e-mail
    ("Write to jane.doe+news@mail.example.co.uk today", "EMAIL", "jane.doe+news@mail.example.co.uk"),
    ("<bob_99@example.org>", "EMAIL", "bob_99@example.org"),
    # phone: international
    ("Call +49 30 1234567.", "PHONE", "+49 30 1234567"),
    ("Tel:+491701234567", "PHONE", "+491701234567"),
    ("US office +1 (555) 123-4567", "PHONE", "+1 (555) 123-4567"),
    ("London 0044 20 7946 0958", "PHONE", "0044 20 7946 0958"),
    ("Berlin +49 (0)30 123456", "PHONE", "+49 (0)30 123456"),
    ("Paris +33 1 23 45 67 89", "PHONE", "+33 1 23 45 67 89"),
    # phone: national
    ("Büro 030 1234567", "PHONE", "030 1234567"),
    ("Tel.030 1234567", "PHONE", "030 1234567"),
    ("Fax 030/1234567", "PHONE", "030/1234567"),
    ("mobil 0170-1234567", "PHONE", "0170-1234567"),
    ("(030) 123456", "PHONE", "(030) 123456"),
    ("UK 07911 123456", "PHONE", "07911 123456"),
    ("FR 01 23 45 67 89", "PHONE", "01 23 45 67 89"),
    ("(555) 123-4567", "PHONE", "(555) 123-4567"),
    ("555-123-4567", "PHONE", "555-123-4567"),
    ("555.123.4567", "PHONE", "555.123.4567"),
    # IBAN, grouped or not
    ("IBAN DE89 3704 0044 0532 0130 00 BIC X", "IBAN", "DE89 3704 0044 0532 0130 00"),
    ("GB29NWBK60161331926819", "IBAN", "GB29NWBK60161331926819"),
    ("to FR14 2004 1010 0505 0001 3M02 606 please", "IBAN", "FR14 2004 1010 0505 0001 3M02 606"),
    ("DE89370400440532013000 ABCD", "IBAN", "DE89370400440532013000"),
    ("BE68 5390 0754 7034 EURO", "IBAN", "BE68 5390 0754 7034"),
    # IP
    ("host 192.168.0.1.", "IP", "192.168.0.1"),
    ("255.255.255.255", "IP", "255.255.255.255"),
    ("v6 2001:db8::1: down", "IP", "2001:db8::1"),
    ("loopback ::1", "IP", "::1"),
    ("fe80::1ff:fe23:4567:890a%eth0", "IP", "fe80::1ff:fe23:4567:890a"),
    ("mapped ::ffff:192.0.2.128", "IP", "::ffff:192.0.2.128"),
    # URL
    ("see https://example.com/a_(b)?q=1.", "URL", "https://example.com/a_(b)?q=1"),
    ("(www.example.org)", "URL", "www.example.org"),
    ("HTTP://EXAMPLE.COM/X", "URL", "HTTP://EXAMPLE.COM/X"),
    # person, after a title
    ("Dr. Jane Doe called", "PERSON", "Jane Doe"),
    ("Mrs Smith and Mr. O'Brien", "PERSON", "Smith"),
    ("ask Prof. Lee's office", "PERSON", "Lee"),
    ("Frau Müller-Lüdenscheidt kommt", "PERSON", "Müller-Lüdenscheidt"),
]


@pytest.mark.parametrize("text,kind,value", FOUND)
def test_detects(text, kind, value):
    assert (kind, value) in [(m.kind, m.value) for m in detect(text)]
    m = next(m for m in detect(text) if m.value == value)
    assert text[m.start:m.end] == value


NOTHING = [
    "In 2024 we sold 12345 units for 1,234,567 EUR",
    "ref 00001234, pi 3.14159265, PLZ 01067",
    "due on 01.02.2024, 2024-01-15 or 15/01/2024",
    "at 12:30:45, build 1.2.3",
    "MAC 00:1A:2B:3C:4D:5E",
    "ISBN 978-3-16-148410-0",
    "999.1.1.1 and 1.2.3.256",
    "DE89 3704 0044 0532 0130 01",  # checksum off by one
    "DE89 3704 0044 0532 0130",  # too short for Germany
    "std::vector<int> a; b::c",
    "mail me at @home or user@localhost",
    "Drive carefully, Dr. and Mr. are titles",
    "http:// and www. alone",
]


@pytest.mark.parametrize("text", NOTHING)
def test_ignores(text):
    assert detect(text) == []


OVERLAPS = [
    # text, the single finding expected
    ("https://example.com/contact?to=bob@example.com", ("URL", "https://example.com/contact?to=bob@example.com")),
    ("http://192.168.1.1/admin", ("URL", "http://192.168.1.1/admin")),
    ("::ffff:10.0.0.1", ("IP", "::ffff:10.0.0.1")),
    ("NL91ABNA0417164300", ("IBAN", "NL91ABNA0417164300")),
    ("+49 30 1234567", ("PHONE", "+49 30 1234567")),
]


@pytest.mark.parametrize("text,expected", OVERLAPS)
def test_overlaps_resolve_to_one_finding(text, expected):
    assert [(m.kind, m.value) for m in detect(text)] == [expected]


@pytest.mark.parametrize(
    "iban,valid",
    [
        ("DE89370400440532013000", True),
        ("de89 3704 0044 0532 0130 00", True),
        ("CH9300762011623852957", True),
        ("NO9386011117947", True),
        ("XK051212012345678906", True),  # country not in the length table
        ("DE88370400440532013000", False),
        ("DE8937040044053201300", False),
        ("1234", False),
    ],
)
def test_iban_checksum(iban, valid):
    assert iban_is_valid(iban) is valid


def test_placeholders_are_stable_within_a_session():
    s = Session()
    text1, map1 = pseudonymize("a@x.io, b@x.io, a@x.io, call 030 1234567", s)
    assert text1 == "<EMAIL_1>, <EMAIL_2>, <EMAIL_1>, call <PHONE_1>"
    assert map1 == {"<EMAIL_1>": "a@x.io", "<EMAIL_2>": "b@x.io", "<PHONE_1>": "030 1234567"}

    text2, map2 = pseudonymize("b@x.io then c@x.io", s)
    assert text2 == "<EMAIL_2> then <EMAIL_3>"
    assert map2 == {"<EMAIL_2>": "b@x.io", "<EMAIL_3>": "c@x.io"}

    other, _ = pseudonymize("c@x.io", Session())
    assert other == "<EMAIL_1>"


ROUND_TRIPS = [
    "",
    "nothing personal here",
    "Dr. Jane Doe <jane@example.com>, +49 30 1234567, DE89 3704 0044 0532 0130 00",
    "Server 10.0.0.1 / 2001:db8::42 at https://intra.example.com/x?u=ops@example.com.",
    "Same twice: 555-123-4567 and 555-123-4567 and 0170 1234567",
    "Ünïcödé Herr Ärger, Tel. +41 44 668 18 00 😀",
]


@pytest.mark.parametrize("text", ROUND_TRIPS)
def test_round_trip(text):
    s = Session()
    masked, mapping = pseudonymize(text, s)
    for original in mapping.values():
        assert original not in masked
    assert depseudonymize(masked, s) == text


def test_depseudonymize_leaves_unknown_placeholders():
    s = Session()
    masked, _ = pseudonymize("x@y.org", s)
    assert depseudonymize(f"{masked} <EMAIL_7> <URL_1> <b>", s) == "x@y.org <EMAIL_7> <URL_1> <b>"
    assert depseudonymize("<EMAIL_1>", None) == "<EMAIL_1>"
