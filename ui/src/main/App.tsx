import { lazy, useState, type ComponentType } from 'react';
import { createHashRouter, Navigate, RouterProvider } from 'react-router';
import { ErrorPage, RootFrame } from './frame/Frame';

// The pages come in scripts of their own, read once the first screen is drawn: in the first
// scripts they held a first start's welcome screen off the screen while they were read.
const page = <M,>(load: () => Promise<M>, pick: (m: M) => ComponentType) => {
  const Page = lazy(() => load().then((m) => ({ default: pick(m) })));
  return <Page />;
};

export const routes = [
  {
    path: '/',
    element: <RootFrame />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: <Navigate to="/play" replace /> },
      { path: 'play', element: page(() => import('./pages/StartPage'), (m) => m.StartPage) },
      { path: 'profiles', element: page(() => import('./profiles/ProfilesPage'), (m) => m.ProfilesPage) },
      { path: 'profiles/:profileId', element: page(() => import('./profile/ProfilePage'), (m) => m.ProfilePage) },
      { path: 'profilesv2/:profileId', element: page(() => import('./profile/ProfilePage'), (m) => m.ProfilePage) },
      { path: 'profiles/:profileId/browse/:contentType', element: page(() => import('./content/ModsPage'), (m) => m.ProfileBrowsePage) },
      { path: 'profilesv2/:profileId/browse/:contentType', element: page(() => import('./content/ModsPage'), (m) => m.ProfileBrowsePage) },
      { path: 'sync-packs', element: page(() => import('./syncpacks/SyncPacksPage'), (m) => m.SyncPacksPage) },
      { path: 'mods', element: page(() => import('./content/ModsPage'), (m) => m.ModsPage) },
      { path: 'mods/:source/:projectId', element: page(() => import('./content/ProjectPage'), (m) => m.ProjectRoute) },
      { path: 'skins', element: page(() => import('./skins/SkinsPage'), (m) => m.SkinsPage) },
      { path: 'shop', element: page(() => import('./shop/ShopPage'), (m) => m.ShopPage) },
      { path: 'clips', element: page(() => import('./clips/ClipsPage'), (m) => m.ClipsPage) },
    ],
  },
];

export function App() {
  const [router] = useState(() => createHashRouter(routes));
  return <RouterProvider router={router} />;
}
