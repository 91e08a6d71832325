// The database window's one exchange with the main window, started by the page's first step before the
// interface has loaded: the library (tens of megabytes at a station) is then on its way while the page
// loads its scripts, and the window answers ready as soon as it has it. The view takes the same client.
// Contract: databaseWindowClient().
import { DatabaseWindowClient } from '../../features/database/databaseWindowClient';
import { emitTo, listen } from '../../platform/shell';

let client: DatabaseWindowClient | null = null;

// The page's client, started on the first call; it lives as long as the page.
export function databaseWindowClient(): DatabaseWindowClient {
  if (client === null) {
    client = new DatabaseWindowClient({ emitTo, listen: (e, h) => listen(e, (ev) => h(ev.payload)) });
    void client.start();
  }
  return client;
}
