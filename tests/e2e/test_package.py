"""The .deb: its file list, control fields and desktop entry."""

import subprocess
from pathlib import Path

import pytest

from conftest import IDENTIFIER
from test_installed import BUILD
from test_product import BUN, SERVER

pytestmark = pytest.mark.skipif(not SERVER.exists() or not BUN.exists(),
                                reason="the local web app is not built (make run builds it)")


def test_deb_contents_and_fields(tmp_path):
    subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(tmp_path)],
                   check=True, stdout=subprocess.DEVNULL)
    [deb] = tmp_path.glob("*.deb")
    assert deb.name.startswith("tessaryn-vanta-desktop_0.27.16_")

    fields = subprocess.run(["dpkg-deb", "-f", str(deb)], check=True, capture_output=True, text=True).stdout
    control = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line and not line.startswith(" "))
    assert control["Package"] == "tessaryn-vanta-desktop"
    assert control["Version"] == "0.27.16"
    assert control["Maintainer"] and control["Description"]
    depends = {d.split()[0] for d in control["Depends"].split(", ")}
    assert {"libgtk-3-0", "libwebkit2gtk-4.1-0", "python3", "python3-fastapi", "python3-uvicorn"} <= depends

    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], check=True, capture_output=True, text=True).stdout
    paths = {line.split()[5].lstrip(".") for line in listing.splitlines()}
    app = "/usr/lib/tessaryn-vanta-desktop"
    for path in (f"{app}/tessaryn-vanta-desktop", f"{app}/bun", f"{app}/resources/nextjs/apps/local/server.js",
                 f"{app}/resources/pseudonymization/main.py", f"{app}/resources/pseudonymization/pyproject.toml",
                 f"{app}/resources/python/uv", f"{app}/resources/python/bin/python3",
                 "/usr/bin/tessaryn-vanta-desktop", f"/usr/share/applications/{IDENTIFIER}.desktop",
                 f"/usr/share/icons/hicolor/256x256/apps/{IDENTIFIER}.png"):
        assert path in paths, path
    assert not any("/tests/" in p or "__pycache__" in p for p in paths if "/pseudonymization/" in p)
    assert "/usr/bin/tessaryn-vanta-desktop -> ../lib/tessaryn-vanta-desktop/tessaryn-vanta-desktop" in listing

    subprocess.run(["dpkg-deb", "-x", str(deb), str(tmp_path / "root")], check=True)
    entry = tmp_path / "root/usr/share/applications" / f"{IDENTIFIER}.desktop"
    assert "Exec=/usr/bin/tessaryn-vanta-desktop" in entry.read_text()
    subprocess.run(["desktop-file-validate", str(entry)], check=True)
