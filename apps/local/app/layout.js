import './globals.css';

export const metadata = {
  title: 'Tessaryn — Pseudonymize',
  description: 'Replace personal data in text with placeholders, locally.',
};

export const viewport = {
  colorScheme: 'dark',
  themeColor: '#11151c',
};

export default function RootLayout({ children }) {
  return (
    <html lang="en">
      <body>{children}</body>
    </html>
  );
}
