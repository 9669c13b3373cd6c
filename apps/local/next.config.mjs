import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The desktop shell serves this app with Bun from
// src-shell/resources/nextjs/apps/local/server.js. Tracing from the repository
// root keeps that layout: the standalone tree mirrors the path of this folder.
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** @type {import('next').NextConfig} */
const nextConfig = {
  output: 'standalone',
  outputFileTracingRoot: repoRoot,
  turbopack: { root: repoRoot },
  poweredByHeader: false,
  reactStrictMode: true,
  // Nothing is fetched from elsewhere: no remote images, no optimizer, and
  // so no need to ship the optimizer's native image library.
  images: { unoptimized: true },
  outputFileTracingExcludes: {
    '*': ['**/node_modules/sharp/**', '**/node_modules/@img/**'],
  },
};

export default nextConfig;
