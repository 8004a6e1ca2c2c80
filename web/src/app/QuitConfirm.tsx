import { useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/Button';
import { useBackendEvent } from '../lib/hooks';
import { Modal } from './Modal';

export function QuitConfirm() {
  const [open, setOpen] = useState(false);
  useBackendEvent<null>('confirm-quit', () => setOpen(true));
  const close = () => setOpen(false);
  return (
    <Modal open={open} onClose={close} title="Pairvane is still processing" widthClass="max-w-[24rem]"
      actions={<>
        <Button variant="secondary" onClick={close}>Keep working</Button>
        <Button variant="danger" onClick={() => invoke('force_quit').catch(() => {})}>Quit anyway</Button>
      </>}>
      A Pairvane run is still going. Quit now and it won't finish — you'll need to run it again. Quit anyway?
    </Modal>
  );
}
