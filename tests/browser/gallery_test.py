"""Opens gallery pages in headless Chromium and checks what a user sees:
every picture loaded, every caption the house's number and name, in order,
for names hard for a page and names beyond ASCII in UTF-8 and Windows-1252.

    python3 gallery_test.py TOOL EXAMPLE_DIR WORK_DIR

EXAMPLE_DIR is the folder the example run left (listings and pictures);
WORK_DIR is where the fixtures are built and the screenshot saved.

The browser is driven through WebDriver: Debian's chromedriver, which Debian
ships at the same version as its chromium and updates with it, and Debian's
python3-selenium as the client. Exits 77 (skipped) when one of them is
missing, unless CI is set; any other failure to start the browser fails.
"""
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")

PAGES = [
    ("_StaticImagesSTD.html", "_StaticInfoSTD.txt"),
    ("_StaticImagesZOPPlus.html", "_StaticInfoZORPlus.txt"),
]

# Each picture's state and the caption after it. The page's last line end,
# after </body>, joins the last caption.
GALLERY_SCRIPT = """
return [...document.body.querySelectorAll('img')].map((img) => ({
  src: img.getAttribute('src'),
  loaded: img.complete && img.naturalWidth > 0,
  caption: img.nextSibling && img.nextSibling.nodeType === Node.TEXT_NODE
    ? img.nextSibling.textContent.replace(/\\n$/, '') : null,
}));
"""


def missing_prerequisite():
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return path
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium"
    return None


def expected_captions(folder, listing, encoding):
    """The captions a page must show, from its text listing: "0003 [header] [name.jpg]",
    the names read in the encoding static.ini was saved in."""
    text = (Path(folder) / listing).read_bytes().decode("latin-1")
    captions = []
    for line in text.split("\r\n"):
        if line == "":
            continue
        number = line[: line.index(" ")]
        name = line[line.rindex("] [") + 3 : -len(".jpg]")]
        captions.append((number, name.encode("latin-1").decode(encoding)))
    return captions


class Gallery(unittest.TestCase):
    tool = example_dir = work_dir = None
    driver = None

    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-dev-shm-usage", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--window-size=1280,800"):
            options.add_argument(flag)
        # The driver is named, so selenium never looks for one elsewhere.
        cls.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER),
                                      options=options)

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()

    def gallery_of(self, folder, page):
        self.driver.get(Path(folder, page).resolve().as_uri())
        return self.driver.execute_script(GALLERY_SCRIPT)

    def check_gallery(self, folder, page, listing, names, encoding="utf-8"):
        shown = self.gallery_of(folder, page)
        expected = expected_captions(folder, listing, encoding)
        # Names written down here, not taken from the tool: a wrong name in
        # the listing and the page alike must not pass.
        self.assertEqual([name for _, name in expected], names,
                         f"{listing} lists the names in order")
        self.assertEqual(len(shown), len(expected), f"{page}: one picture per house")
        for i, entry in enumerate(shown):
            self.assertTrue(entry["loaded"], f"{page}: picture {entry['src']} loads")
            number, name = expected[i]
            self.assertEqual(entry["caption"], f"  {number} {name}",
                             f"{page}: caption {i} is the number and the name")
        return shown

    def test_example_gallery_shows_every_picture_and_caption(self):
        names = ["Millhouse", "Bakery", "Ferryman's Cottage", "Smithy", "Weaver & Daughters"]
        numbers = {
            "_StaticImagesSTD.html": ["0000", "0001", "0002", "0003", "0004"],
            # Plates count here: MarketSquare before Millhouse, Garden before the Ferryman.
            "_StaticImagesZOPPlus.html": ["0001", "0002", "0004", "0005", "0006"],
        }
        for page, listing in PAGES:
            shown = self.check_gallery(self.example_dir, page, listing, names)
            self.assertEqual([entry["caption"] for entry in shown],
                             [f"  {n} {name}" for n, name in zip(numbers[page], names)],
                             f"{page}: the example's captions")
        os.makedirs(self.work_dir, exist_ok=True)
        self.gallery_of(self.example_dir, PAGES[0][0])
        self.assertTrue(self.driver.save_screenshot(os.path.join(self.work_dir, "gallery.png")))

    def check_fixture(self, fixture, names, encoding="utf-8", mark=b""):
        """Runs the tool on a static.ini of `names` saved in `encoding` after
        `mark`, with a picture under every name (named in UTF-8, as a name's
        characters are on Linux), and checks both pages."""
        folder = Path(self.work_dir, fixture)
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "Images").mkdir(parents=True)
        lines = ["[buildings.Plate$Yard]"] + [f"[buildings.House${n}]" for n in names] + [""]
        (folder / "static.ini").write_bytes(mark + "\r\n".join(lines).encode(encoding))
        picture = Path(self.example_dir, "Images", "Millhouse.jpg")
        for name in names:
            shutil.copyfile(picture, folder / "Images" / f"{name}.jpg")
        subprocess.run([self.tool], cwd=folder, check=True)
        for page, listing in PAGES:
            self.check_gallery(folder, page, listing, names, encoding)

    def test_names_hard_for_a_page_still_show_as_themselves(self):
        names = ["A&B", "Tom's <Hut>", 'Say "Hi"', "50%", "C#D", "What?", "With space", ""]
        self.check_fixture("hard-names", names)

    # Many plain names first: a browser guessing the encoding of a page from
    # its bytes guessed wrong here, before the pages were pure ASCII.
    def test_utf8_names_after_many_plain_ones(self):
        names = [f"House {i}" for i in range(300)] + ["Café", "Zürich", "Ærø Straße", "Łódź"]
        self.check_fixture("utf8-after-plain", names)

    def test_utf8_with_its_mark_emoji_and_cjk(self):
        names = ["🏠 Home", "水車", "北京 & 東京", "Ελλάδα 50%", "Москва", "Tom's 🏰 #1"]
        self.check_fixture("utf8-with-mark", names, mark="\ufeff".encode())

    def test_windows_1252_names(self):
        names = ["Café", "Zürich", "€uro", "Œuvre “Ça”", "naïve & Co", "Šárka"]
        self.check_fixture("windows-1252", names, encoding="cp1252")

    def test_picture_check_agrees_with_the_browser(self):
        """Every house the check names shows a broken image, and every other
        house its picture: names hard for an address, a "\\", accents in
        UTF-8, an empty name, and pictures there, missing or misplaced."""
        there, missing = "picture", None
        houses = [  # name, what stands where the page links (relative to Images)
            ("With space", there), ("C#D", missing), ("50%", there), ("A&B", missing),
            ("Tom's", there), ("Sub\\Mill", there), ("Sub\\Gone", missing),
            ("Café", there), ("Zürich", missing), ("", there), ("What?", missing),
            ("..\\Top", there), ("Folder", "folder"), ("Png", ".png"), ("#1 & 'Co'", there),
        ]
        folder = Path(self.work_dir, "picture-check")
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "Images" / "Sub").mkdir(parents=True)
        lines = ["[buildings.Plate$Yard]"] + [f"[buildings.House${n}]" for n, _ in houses] + [""]
        (folder / "static.ini").write_bytes("\r\n".join(lines).encode())
        picture = Path(self.example_dir, "Images", "Millhouse.jpg")
        for name, state in houses:
            path = folder / "Images" / (name.replace("\\", "/") + ".jpg")
            if state == there:
                shutil.copyfile(picture, path.resolve())
            elif state == "folder":
                path.mkdir()
            elif state == ".png":
                shutil.copyfile(picture, path.with_suffix(".png"))
        run = subprocess.run([self.tool, "--check-pictures"], cwd=folder, capture_output=True,
                             text=True, check=False)
        report = run.stdout.splitlines()
        reported = {int(line.split(":")[1]) for line in report[:-1]}
        expected = {i + 2 for i, (_, state) in enumerate(houses) if state != there}
        self.assertEqual(reported, expected, run.stdout)
        self.assertEqual(report[-1], f"{len(expected)} of {len(houses)} houses have no picture in Images")
        self.assertEqual(run.returncode, 3)
        for page, _ in PAGES:
            shown = self.gallery_of(folder, page)
            self.assertEqual(len(shown), len(houses))
            for i, entry in enumerate(shown):
                self.assertEqual(entry["loaded"], i + 2 not in reported,
                                 f"{page}: {entry['src']} shows as the check says")


def main():
    if len(sys.argv) != 4:
        sys.exit(f"usage: {sys.argv[0]} TOOL EXAMPLE_DIR WORK_DIR")
    Gallery.tool, Gallery.example_dir, Gallery.work_dir = (
        os.path.abspath(p) for p in sys.argv[1:])
    missing = missing_prerequisite()
    if missing:
        print(f"browser test: {missing} is missing", file=sys.stderr)
        sys.exit(1 if os.environ.get("CI") else 77)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun == 6 else 1)


if __name__ == "__main__":
    main()
