// A small folder of real JPEG photos for the walk: distinct pictures (so distinct content
// hashes), two team folders and loose files, capture dates, people and keywords.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

function ppm(width, height, seed) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const pixels = Buffer.alloc(width * height * 3);
  const hue = (seed * 47) % 360;
  const [r0, g0, b0] = hsl(hue, 0.55, 0.5);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      const shade = 0.55 + 0.45 * Math.sin((x + seed * 13) / 23) * Math.cos((y - seed * 7) / 31);
      const disc = (x - width * 0.6) ** 2 + (y - height * 0.45) ** 2 < (height * 0.22) ** 2;
      pixels[i] = disc ? 250 : Math.min(255, r0 * shade);
      pixels[i + 1] = disc ? 235 : Math.min(255, g0 * shade);
      pixels[i + 2] = disc ? 200 : Math.min(255, b0 * shade);
    }
  }
  return Buffer.concat([header, pixels]);
}

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return 255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1)));
  };
  return [f(0), f(8), f(4)];
}

function jpeg(path, seed, scratch, [width, height] = [640, 480]) {
  const src = join(scratch, `p${seed}.ppm`);
  writeFileSync(src, ppm(width, height, seed));
  execFileSync('vips', ['copy', src, `${path}[Q=85]`]);
}

/** Writes the photos under `root` and answers what the walk expects of them. */
export function makePhotos(root, scratch) {
  mkdirSync(scratch, { recursive: true });
  const plan = [
    ['Team A', 'ann_01.jpg', ['Ann Lee'], ['soccer', 'team a']],
    ['Team A', 'ann_02.jpg', ['Ann Lee', 'Bo Park'], ['soccer', 'team a']],
    ['Team A', 'bo_01.jpg', ['Bo Park'], ['soccer']],
    ['Team A', 'group_01.jpg', [], ['soccer', 'group']],
    ['Team B', 'cy_01.jpg', ['Cy Diaz'], ['netball']],
    ['Team B', 'cy_02.jpg', ['Cy Diaz'], ['netball']],
    ['Team B', 'dee_01.jpg', ['Dee Ng'], ['netball']],
    ['Team B/Subs', 'sub_01.jpg', [], []],
    ['', 'loose_01.jpg', [], []],
    ['', 'loose_02.jpg', [], []],
    // A very tall and a very wide picture among the ordinary ones.
    ['', 'tall_01.jpg', [], [], [40, 300]],
    ['', 'wide_01.jpg', [], [], [300, 40]],
  ];
  const files = [];
  plan.forEach(([folder, name, people, keywords, size], i) => {
    const dir = join(root, folder);
    mkdirSync(dir, { recursive: true });
    const path = join(dir, name);
    jpeg(path, i + 1, scratch, size);
    const args = ['-overwrite_original', '-q', `-DateTimeOriginal=2024:05:${String(i + 1).padStart(2, '0')} 10:00:00`];
    for (const p of people) args.push(`-XMP-iptcExt:PersonInImage+=${p}`);
    for (const k of keywords) args.push(`-XMP-dc:Subject+=${k}`);
    execFileSync('exiftool', [...args, '--', path]);
    files.push({ folder, name, path, people, keywords });
  });
  rmSync(scratch, { recursive: true, force: true });
  return files;
}

/** One cached browse thumbnail, so the diagnostics image self-test has a file to load. */
export function makeBrowseThumb(cacheDir, scratch) {
  mkdirSync(scratch, { recursive: true });
  const dir = join(cacheDir, 'browse-thumbs');
  mkdirSync(dir, { recursive: true });
  jpeg(join(dir, 'sample.jpg'), 99, scratch);
  rmSync(scratch, { recursive: true, force: true });
}
