import { mountPage } from '../shared/boot';
import { Updater } from './Updater';

mountPage(<Updater />);
