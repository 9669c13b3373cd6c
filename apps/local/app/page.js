import Pseudonymizer from './pseudonymizer.js';

export default function Page() {
  return <Pseudonymizer />;
}
