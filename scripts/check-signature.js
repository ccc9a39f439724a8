// Checks a thin Mach-O file's embedded code signature the way the kernel
// checks each page it maps: the SuperBlob at LC_CODE_SIGNATURE's offset holds
// a CodeDirectory whose SHA-256 page hashes cover the file up to the
// signature, and every page matches its hash. Prints one line; exit code 0
// when the signature is intact. Used by scripts/check-bundle.sh:
//   node scripts/check-signature.js FILE DATAOFF DATASIZE
"use strict";
const fs = require("fs");
const crypto = require("crypto");

const [file, offText, sizeText] = process.argv.slice(2);
const off = Number(offText), size = Number(sizeText);
const fail = (why) => { console.log(`invalid: ${why}`); process.exit(1); };

const data = fs.readFileSync(file);
if (!(off > 0 && size > 12 && off + size <= data.length)) fail("the signature lies outside the file");
const sig = data.subarray(off, off + size);
if (sig.readUInt32BE(0) !== 0xfade0cc0) fail("no embedded-signature SuperBlob");
const count = sig.readUInt32BE(8);
let cd = -1;
for (let i = 0; i < count && 20 + 8 * i <= sig.length; ++i)
  if (sig.readUInt32BE(12 + 8 * i) === 0) cd = sig.readUInt32BE(16 + 8 * i);
if (cd < 0 || cd + 44 > sig.length || sig.readUInt32BE(cd) !== 0xfade0c02) fail("no CodeDirectory");

const flags = sig.readUInt32BE(cd + 12);
const hashOffset = sig.readUInt32BE(cd + 16);
const identOffset = sig.readUInt32BE(cd + 20);
const nCodeSlots = sig.readUInt32BE(cd + 28);
const codeLimit = sig.readUInt32BE(cd + 32);
const hashSize = sig[cd + 36], hashType = sig[cd + 37], pageSize = 2 ** sig[cd + 39];
if (hashType !== 2 || hashSize !== 32) fail(`hash type ${hashType}, want SHA-256`);
if (codeLimit !== off) fail(`the code limit ${codeLimit} is not the signature's offset ${off}`);
if (nCodeSlots !== Math.ceil(codeLimit / pageSize)) fail(`${nCodeSlots} page hashes for ${codeLimit} bytes`);
if (cd + hashOffset + nCodeSlots * hashSize > sig.length) fail("the page hashes lie outside the signature");
for (let i = 0; i < nCodeSlots; ++i) {
  const page = data.subarray(i * pageSize, Math.min((i + 1) * pageSize, codeLimit));
  const stated = sig.subarray(cd + hashOffset + i * hashSize, cd + hashOffset + (i + 1) * hashSize);
  if (!crypto.createHash("sha256").update(page).digest().equals(stated))
    fail(`page ${i} (bytes ${i * pageSize}..) does not match its hash`);
}
const end = sig.indexOf(0, cd + identOffset);
const identifier = sig.toString("latin1", cd + identOffset, end < 0 ? sig.length : end);
console.log(`intact: ${nCodeSlots} pages of ${pageSize} bytes match their SHA-256 hashes; ` +
            `identifier ${identifier}${flags & 2 ? ", ad hoc" : ""}`);
