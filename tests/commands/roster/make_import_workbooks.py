"""Writes the workbooks the roster import tests read into the folder given as argument:
values.xlsx, positional.xlsx, blank-first.xlsx (openpyxl), parts.xlsx (a package written by
hand: sheet order from the workbook's relationships, rich and phonetic runs, inline strings,
cells without references), roster.xls and roster-1904.xls (xlwt)."""

import datetime
import os
import sys
import zipfile

from openpyxl import Workbook

out = sys.argv[1]

wb = Workbook()
ws = wb.active
ws.title = "Roster"
# A leading empty row and column: the used range starts at B2.
for col, text in enumerate(["Code", "Number", "Position", "Team", "League"], start=2):
    ws.cell(row=2, column=col, value=text)
ws["B3"], ws["C3"], ws["D3"], ws["E3"], ws["F3"] = 7, 7.0, 7.5, True, False
ws["B4"], ws["C4"], ws["D4"] = datetime.date(2024, 3, 1), "#N/A", datetime.datetime(2024, 3, 1, 18)
ws["E4"], ws["F4"] = 0.1, -0.0
ws["B6"], ws["C6"] = 123456789012345678, 1e15
ws["H9"] = "far right"  # widens the range; a column no role claims
wb.save(os.path.join(out, "values.xlsx"))

wb = Workbook()
ws = wb.active
ws.title = "People"
ws.append(["Name", "Number", "Team"])
ws.append(["A1", "  Bob  "])
ws.append([None, None, "only team"])
wb.save(os.path.join(out, "positional.xlsx"))

wb = Workbook()
wb.active.title = "Blank"
wb.create_sheet("Data").append(["shortcode", "name"])
wb.save(os.path.join(out, "blank-first.xlsx"))

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
parts = {
    "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
    "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{RELS}/officeDocument" Target="book/main.xml"/></Relationships>',
    "book/main.xml": f'<?xml version="1.0"?><workbook {NS}><sheets>'
    '<sheet name="First" sheetId="2" r:id="rB"/><sheet name="Second" sheetId="1" r:id="rA"/>'
    '</sheets></workbook>',
    "book/_rels/main.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rA" Type="{RELS}/worksheet" Target="sheets/a.xml"/>'
    f'<Relationship Id="rB" Type="{RELS}/worksheet" Target="/book/sheets/b.xml"/>'
    f'<Relationship Id="rS" Type="{RELS}/sharedStrings" Target="strings.xml"/></Relationships>',
    "book/strings.xml": f'<?xml version="1.0"?><sst {NS}>'
    '<si><t>Short_Code</t></si>'
    '<si><r><rPr><b/></rPr><t>First</t></r><r><t xml:space="preserve"> Name</t></r>'
    '<rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si>'
    '<si><t>Ann &amp; Co</t></si><si/></sst>',
    "book/sheets/a.xml": f'<?xml version="1.0"?><worksheet {NS}><sheetData>'
    '<row r="1"><c r="A1" t="inlineStr"><is><t>not read</t></is></c></row></sheetData></worksheet>',
    "book/sheets/b.xml": f'<?xml version="1.0"?><worksheet {NS}><sheetData>'
    '<row r="1"><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="inlineStr"><is><t>Team</t></is></c>'
    '<c t="inlineStr"><is><t>Jersey</t></is></c><c t="inlineStr"><is><t>Pos</t></is></c></row>'
    '<row r="2"><c r="A2" t="inlineStr"><is><r><t>K</t></r><r><t>7</t></r></is></c>'
    '<c r="B2" t="s"><v>2</v></c><c r="C2" t="str"><f>UPPER("x")</f><v>X</v></c>'
    '<c r="D2" t="e"><v>#DIV/0!</v></c><c r="E2" t="b"><v>1</v></c></row>'
    '<row r="3"><c r="A3" s="1"/><c r="B3" t="s"><v>3</v></c></row>'
    '<row><c r="A4"><v>-12</v></c><c t="e"><v>#GETTING_DATA</v></c></row>'
    '</sheetData></worksheet>',
}
with zipfile.ZipFile(os.path.join(out, "parts.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)

import xlwt

for name, epoch_1904 in (("roster.xls", False), ("roster-1904.xls", True)):
    book = xlwt.Workbook()
    book.dates_1904 = epoch_1904
    sheet = book.add_sheet("Team A")
    for col, text in enumerate(["Shortcode", "Jersey", "Name", "Conf", "League"]):
        sheet.write(0, col, text)
    date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    stamp = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
    sheet.write(1, 0, "A1")
    sheet.write(1, 1, 7)
    sheet.write(1, 2, "Ann")
    sheet.write(1, 3, datetime.date(2024, 3, 1), date)
    sheet.write(1, 4, datetime.datetime(2024, 3, 1, 6), stamp)
    sheet.write(3, 0, "B2")
    sheet.write(3, 1, 7.5)
    book.add_sheet("Other").write(0, 0, "x")
    book.save(os.path.join(out, name))
